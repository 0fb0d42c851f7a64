#!/usr/bin/env bash
# CLUSPAN's command line: the usage text for every fault, the drive letter's forms, the
# empty entries A: and B:, an empty volume, and disks that cannot be attached.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"

img=$WORK/disk.img
new_disk "$img" 40 "start=2048, size=79872, type=6\n"
format "$img" 2048 79872 16 4

# run ARGS...: OUT, ERR and RC of one CLUSPAN run
run() {
  RC=0
  OUT=$("$BIN/cluspan" "$@" 2>"$WORK/err") || RC=$?
  ERR=$(cat "$WORK/err")
}

while IFS='|' read -r name args want; do
  # shellcheck disable=SC2086
  run --disk "$img" $args
  hint=; [ "$want" = USAGE ] && hint=$HINT
  expect_eq "$name" "${!want}/0/$hint" "$OUT/$RC/$ERR"
done <<'EOF2'
no argument||USAGE
two arguments|c d|USAGE
a digit|3|USAGE
a colon alone|:|USAGE
a letter beyond the table|d|USAGE
the last letter|Z|USAGE
drive A: is the empty entry|a|NO_USED
drive B: is the empty entry|B:|NO_USED
an empty volume|c|NO_USED
only the first character counts|cdrive|NO_USED
after a lone --|-- C:|NO_USED
EOF2

run
expect_eq "no disk: C is beyond the table" "$USAGE/0/$HINT" "$OUT/$RC/$ERR"
run a
expect_eq "no disk: A: is still there" "$NO_USED/0/" "$OUT/$RC/$ERR"

run --disk "$WORK/missing.img" c
check "a missing disk file: exit 2" test "$RC" = 2
check "... naming the file" grep -q "missing.img" <<<"$ERR"
check "... before the program starts" test -z "$OUT"
run --disk "$img" --disk "$WORK/missing.img" c
check "a missing second disk: exit 2" test "$RC/$OUT" = "2/"
run --disk "$WORK" c
check "a directory as a disk: exit 2 naming it" test "$RC" = 2 -a -n "$(grep -F "$WORK" <<<"$ERR")"
if [ "$(id -u)" != 0 ]; then
  cp "$img" "$WORK/locked.img"
  chmod 000 "$WORK/locked.img"
  run --disk "$WORK/locked.img" c
  check "an unreadable disk file: exit 2 naming it" test "$RC" = 2 -a -n "$(grep locked.img <<<"$ERR")"
fi
run --bogus c
check "an unknown machine option: exit 2 naming it" test "$RC" = 2 -a -n "$(grep -- --bogus <<<"$ERR")"
run --help
check "--help lists the machine options" test "$RC" = 0 -a -n "$(grep -- --disk <<<"$OUT")"
finish
