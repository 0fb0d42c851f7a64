#!/usr/bin/env bash
# Runs the bash completion on typed command lines, as the shell would on Tab, and compares
# what it offers; then checks that it offers every machine option that --help lists.
# Usage: check-completion.sh COMPLETION_FILE BIN_DIR
set -uo pipefail
source "$1"
bin=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch hd.img hd2.img play.txt && mkdir images

# The sub-options of --disk as --help lists them: heads=, noedd, format=, ...
disk_subs() {
  "$1" --help | awk '/SUB is one of/ { on = 1; next } /^  --/ { on = 0 } on' |
    tr -s ' ' '\n' | grep -oE '^[a-z]+=?' | sort -u
}

fail=0
"$bin/clustwin" --help >/dev/null || { echo "FAIL: $bin/clustwin --help"; exit 1; }
offers() {
  COMP_LINE=$1 COMP_POINT=${#1} COMPREPLY=()
  _pcdisk_suite
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [ "$got" != "$2" ]; then
    echo "FAIL: [$1] offers [$got], expected [$2]"
    fail=1
  fi
}

# typed line                                   what Tab offers (sorted)
offers "clustwin --vi"                         "--video"
offers "clustwin --video "                     "ega none vga"
offers "clustwin --video=e"                    "ega"
offers "fdcstat --fdc n"                       "none"
offers "fdcstat --floppies=3 --fdc="           "80 81 90 none"
offers "cluspan --disk h"                      "hd.img hd2.img"
offers "cluspan --disk=hd2"                    "hd2.img"
offers "cluspan --disk i"                      "images"
offers "cluspan --disk hd.img,re"              "hd.img,readonly"
offers "cluspan --disk hd.img,heads=16,s"      "16,sectors="
offers "cluspan --disk hd.img,format=q"        "qcow2"
offers "cluspan --disk=hd.img,noedd,format=vh" "vhdx"
offers "cluspan --xms 64 --no"                 "--no-mouse --no-xms"
offers "pegsleuth --headless --events p"       "play.txt"
offers "pegsleuth --screenshot "               "hd.img hd2.img images play.txt"
offers "cluspan --disk hd.img c"               ""
offers "cluspan --disk hd.img c --vi"          ""
offers "cluspan -- --vi"                       ""
offers "cluspan --clock "                      ""

COMP_LINE="clustwin --" COMP_POINT=11 COMPREPLY=()
_pcdisk_suite
for option in $("$bin/clustwin" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  [[ " ${COMPREPLY[*]} " == *" $option "* ]] || { echo "FAIL: $option is never offered"; fail=1; }
done
for sub in $(disk_subs "$bin/clustwin"); do
  COMP_LINE="clustwin --disk hd.img,${sub%=}" COMP_POINT=${#COMP_LINE} COMPREPLY=()
  _pcdisk_suite
  [[ " ${COMPREPLY[*]} " == *" hd.img,$sub "* ]] ||
    { echo "FAIL: sub-option $sub is never offered"; fail=1; }
done
formats=$("$bin/clustwin" --help | grep -oE 'format=[a-z0-9|]+' | head -n1)
for format in $(tr '|' ' ' <<<"${formats#format=}"); do
  COMP_LINE="clustwin --disk hd.img,format=$format" COMP_POINT=${#COMP_LINE} COMPREPLY=()
  _pcdisk_suite
  [[ " ${COMPREPLY[*]} " == *" $format "* ]] || { echo "FAIL: format $format is never offered"; fail=1; }
done
[ "$fail" = 0 ] && echo "The completion offers what it should."
exit "$fail"
