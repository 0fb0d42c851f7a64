#!/usr/bin/env bash
# FDCSTAT with each kind of controller the emulated PC offers, and with none.
source "$(dirname "$0")/../lib/fatimg.sh"

while read -r fdc byte name; do
  rc=0
  out=$("$BIN/fdcstat" ${fdc:+--fdc "$fdc"} 2>"$WORK/err") || rc=$?
  expect_eq "--fdc ${fdc:-(default)}" \
    "$(printf '\nFloppy drive status: %s\nThis controller uses a %s' "$byte" "$name")/0/" \
    "$out/$rc/$(cat "$WORK/err")"
done <<'TABLE'
80 128 765/8272/72065A
81 129 82077/82078
90 144 72065B
00 0 Unknown
FF 255 Unknown
a 10 Unknown
TABLE
out=$("$BIN/fdcstat")
expect_eq "no --fdc: a 72065B" "$(printf '\nFloppy drive status: 144\nThis controller uses a 72065B')" "$out"
expect_eq "arguments are ignored" "$out" "$("$BIN/fdcstat" --fdc 90 -- /x y z)"
expect_eq "a frozen clock does not stop the polling" "$out" "$("$BIN/fdcstat" --clock 10:00:00.00)"

rc=0
out=$(timeout 60 "$BIN/fdcstat" --fdc none 2>"$WORK/err") || rc=$?
expect_eq "no controller: one line, exit 0" \
  "$(printf '\nNo floppy disk controller answers.')/0/" "$out/$rc/$(cat "$WORK/err")"
rc=0
"$BIN/fdcstat" --fdc 1FF >/dev/null 2>"$WORK/err" || rc=$?
check "a bad --fdc value: exit 2 naming the option" test "$rc" = 2 -a -n "$(grep -- --fdc "$WORK/err")"
finish
