#!/usr/bin/env bash
# Checks the built manual pages as man would show them: each renders without a warning
# from groff, lexgrog finds its NAME line, and the machine page names every machine
# option that the programs' --help lists.
# Usage: check-pages.sh PAGE_DIR BIN_DIR PAGE...
set -euo pipefail
dir=$1 bin=$2
shift 2
command -v man >/dev/null && command -v lexgrog >/dev/null ||
  { echo "SKIP: man-db is not installed"; exit 77; }

# The sub-options of --disk as --help lists them: heads=, noedd, format=, ...
disk_subs() {
  "$1" --help | awk '/SUB is one of/ { on = 1; next } /^  --/ { on = 0 } on' |
    tr -s ' ' '\n' | grep -oE '^[a-z]+=?' | sort -u
}

fail=0
"$bin/cluspan" --help >/dev/null || { echo "FAIL: $bin/cluspan --help"; exit 1; }
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$dir/$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    echo "FAIL: $page renders with warnings:"; echo "$warnings"; fail=1
  fi
  name=${page%.*}
  if ! lexgrog "$dir/$page" | grep -q "\"$name - "; then
    echo "FAIL: lexgrog finds no NAME line for $name in $page"; fail=1
  fi
done

machine=$(MANWIDTH=200 man -l "$dir/pcdisk-machine.7" 2>/dev/null)
for option in $("$bin/cluspan" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  grep -qF -- "$option" <<<"$machine" || { echo "FAIL: pcdisk-machine(7) lacks $option"; fail=1; }
done
for sub in $(disk_subs "$bin/cluspan"); do
  grep -qF -- "$sub" <<<"$machine" || { echo "FAIL: pcdisk-machine(7) lacks --disk $sub"; fail=1; }
done
[ "$fail" = 0 ] && echo "All manual pages check out."
exit "$fail"
