#!/usr/bin/env bash
# Every program's --help and --version on standard output (exit 0, nothing on standard
# error), each describing the program itself before the machine options; the hint on
# standard error after a usage text or the too-few-drives message; the hint to attach a
# file the user may only read with readonly.
source "$(dirname "$0")/../lib/fatimg.sh"

# run PROG ARGS...: OUT, ERR and RC of one run with no input
run() {
  local prog=$1
  shift
  RC=0
  OUT=$("$BIN/$prog" "$@" </dev/null 2>"$WORK/err") || RC=$?
  ERR=$(cat "$WORK/err")
}

while IFS='|' read -r prog own; do
  run "$prog" --help
  check "$prog --help: exit 0, nothing on standard error" test "$RC/$ERR" = "0/"
  check "... starts with its own usage line" test "$(head -n 1 <<<"$OUT")" = "Usage: $prog [MACHINE OPTION]...$own"
  check "... gives an example" grep -q "^  $prog " <<<"$OUT"
  check "... names its exit statuses" grep -q "^Exit status: 0 " <<<"$OUT"
  check "... then lists the machine options" grep -q -- "^  --disk FILE\[,SUB\]\.\.\." <<<"$OUT"
  run "$prog" --help=1
  check "$prog --help=1: a bad option, exit 2" test "$RC/$OUT" = "2/"
  run "$prog" --version
  check "$prog --version" test "$RC/$ERR/$(cut -d' ' -f1 <<<"$OUT")" = "0//$prog"
done <<'EOF2'
clustwin|
filetwin|
cluspan| DRIVE
fdcstat|
pegsleuth| [h]
EOF2
run clustwin --help
check "a copier's example attaches two disks" grep -q -- "^  clustwin --disk .* --disk " <<<"$OUT"
run cluspan --help
check "cluspan's example attaches a disk" grep -q -- "^  cluspan --disk hd.img c:$" <<<"$OUT"
check "--help does not differ for the options alone" test "$(sed -n '/^Machine options/,$p' <<<"$OUT")" = \
  "$("$BIN/clustwin" --help | sed -n '/^Machine options/,$p')"

img=$WORK/disk.img
new_disk "$img" 24 "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n"
format "$img" 2048 20480 16 4
format "$img" 22528 20480 16 4
hint() { echo "$1: disks are attached with --disk FILE before the program's own arguments (see $1 --help)"; }

# A stray argument (the disk files given without --disk), and too few drives.
for prog in clustwin filetwin; do
  run "$prog" "$img" "$img"
  check "$prog FILE FILE: the usage text, exit 0" test "$RC/$(grep -c "^Usage:   ${prog^^}$" <<<"$OUT")" = "0/1"
  expect_eq "... and the hint on standard error" "$(hint "$prog")" "$ERR"
  run "$prog"
  check "$prog with no disk: too few drives" grep -q "^This program requires at least two logical hard drives!$" <<<"$OUT"
  expect_eq "... and the hint" "$(hint "$prog")" "$ERR"
  RC=0
  OUT=$(printf '\033' | "$BIN/$prog" --disk "$img" 2>"$WORK/err") || RC=$?
  expect_eq "$prog with two drives and Esc: no hint" "0/" "$RC/$(cat "$WORK/err")"
done
run cluspan "$img"
expect_eq "cluspan FILE: the hint" "0/$(hint cluspan)" "$RC/$ERR"
run cluspan --disk="$img" c:
check "--disk=FILE attaches FILE" grep -q "^No used clusters found on this logical drive.$" <<<"$OUT"

# A file the user may only read: opened for writing it fails, and the message says how
# to attach it anyway (root may write any file: run as nobody where we can).
ro=$WORK/ro.img
cp "$img" "$ro"
chmod 444 "$ro"
chmod 755 "$WORK"
as_user=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
fi
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  RC=0
  ERR=$("${as_user[@]}" "$BIN/clustwin" --disk "$ro" </dev/null 2>&1 >/dev/null) || RC=$?
  check "a read-only file: exit 2" test "$RC" = 2
  check "... suggests readonly" grep -q "Permission denied (add ,readonly to attach it read-only)$" <<<"$ERR"
  RC=0
  "${as_user[@]}" "$BIN/cluspan" --disk "$ro" c </dev/null >/dev/null 2>&1 || RC=$?
  check "... a program that only reads opens it" test "$RC" = 0
fi
finish
