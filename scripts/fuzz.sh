#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers, in
# build-fuzz/) and runs each for SECONDS (default 10) from the inputs kept in the
# repository, JOBS processes at a time (default 1). New inputs collect in
# build-fuzz/corpus/TARGET, findings in build-fuzz/findings/TARGET; the status is 1 when a
# target found something. A campaign: scripts/fuzz.sh 600 4
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
jobs=${2:-1}
command -v clang++ >/dev/null || { echo "clang++ is not installed (scripts/install-deps.sh)" >&2; exit 2; }

CXX=clang++ cmake -S . -B build-fuzz -DSUITE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc 2>/dev/null || echo 2)" --target disk_fuzz clustwin_fuzz filetwin_fuzz

# target, its inputs in the repository, its largest input
targets=("disk_fuzz tests/data/fuzz 131072"
         "clustwin_fuzz tests/data/fuzz-copiers 65536"
         "filetwin_fuzz tests/data/fuzz-copiers 65536")
status=0
for t in "${targets[@]}"; do
  read -r name inputs maxlen <<<"$t"
  corpus=build-fuzz/corpus/$name findings=build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  echo "== $name, $seconds seconds"
  fork=()
  [ "$jobs" -gt 1 ] && fork=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1)
  "build-fuzz/bin/$name" "${fork[@]}" -max_total_time="$seconds" \
    -timeout=30 -max_len="$maxlen" -rss_limit_mb=4096 -artifact_prefix="$findings/" \
    "$corpus" "$inputs" 2>&1 | grep -aE 'DONE|^#[0-9]+: cov|SUMMARY|copier fuzz|Test unit' | tail -n 3 || true
  if [ -n "$(ls -A "$findings")" ]; then
    echo "$name found: $(ls "$findings" | tr '\n' ' ')"
    status=1
  fi
done
exit $status
