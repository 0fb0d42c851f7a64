#!/usr/bin/env bash
# The boot sectors after a copy, for both copiers: source and destination carry their own
# serials and labels, so every byte range of the code transfer shows where it came from;
# the boot sector names the label the copied root holds (NO NAME when it holds none); a
# FAT32 backup boot sector equals the primary wherever it lies in the reserved sectors.
# fsck.fat -n finds nothing on any of these copies.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"
fill_tree tree

# pair BITS SECTORS "SOURCE mkfs.fat options" "DESTINATION mkfs.fat options": a.img holds
# the source volume with the tree, b.img the destination volume, both from sector 2048
pair() {
  local t=6
  [ "$1" = 32 ] && t=c
  blank_disk a.img $(($2 / 2048 + 3)) "start=2048, size=$2, type=$t\n"
  blank_disk b.img $(($2 / 2048 + 3)) "start=2048, size=$2, type=$t\n"
  # shellcheck disable=SC2086
  format a.img 2048 "$2" "$1" 1 $3
  # shellcheck disable=SC2086
  format b.img 2048 "$2" "$1" 1 $4
  put_tree a.img 2048 tree
  # Boot code of the source's own, so that the code bytes show where they came from.
  local code=$([ "$1" = 32 ] && echo 90 || echo 62)
  (yes 'SOURCE CODE ' || true) | head -c $((510 - code)) |
    dd of=a.img bs=1 seek=$((2048 * 512 + code)) conv=notrunc status=none
  SECTORS=$2
  cp a.img a.before
  cp b.img b.before
}
SRC="-i 11112222 -n SRCLABEL"
DST="-i 5555AAAA -n DSTLABEL"

# bytes IMG SECTOR FROM TO: bytes FROM to TO of a sector of the volume, as hex
bytes() { dd if="$1" bs=1 skip=$(((2048 + $2) * 512 + $3)) count=$(($4 - $3 + 1)) status=none | od -An -tx1 -v | tr -d ' \n'; }
label() { printf '%-11s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

# copy NAME PROGRAM KEYS: run the copier C: to D: and make the checks of every good copy
copy() {
  run_copier "$2" out "$3" --disk a.img --disk b.img
  expect_eq "$1: exit status" 0 "$RC"
  check "$1: fsck.fat finds nothing" fsck_copy_ok b.img 2048 "$SECTORS"
  check "$1: every file reads back" same_files b.img 2048 tree
  check "$1: source unchanged" cmp -s a.img a.before
}

# The code transfer keeps the destination's parameter block, serial included, and takes the
# rest from the source; its label is the one the copied root holds.
pair 16 8192 "$SRC" "$DST"
copy "FAT16 code, cluster copy" clustwin 'c\rd\rynny'
expect_eq "FAT16 code, cluster copy: 0-10 source, 11-42 destination, 43-511 source" \
  "$(bytes a.img 0 0 10)$(bytes b.before 0 11 42)$(bytes a.img 0 43 511)" "$(bytes b.img 0 0 511)"
pair 16 8192 "$SRC" "$DST"
copy "FAT16 code, file copy" filetwin 'c\rd\rYny'
expect_eq "FAT16 code, file copy: 0-61 destination but the label, 62-511 source" \
  "$(bytes b.before 0 0 42)$(label SRCLABEL)$(bytes b.before 0 54 61)$(bytes a.img 0 62 511)" \
  "$(bytes b.img 0 0 511)"

pair 32 72000 "$SRC" "$DST"
copy "FAT32 code, cluster copy" clustwin 'c\rd\rynny'
expect_eq "FAT32 code, cluster copy: 0-10 source, 11-70 destination, 71-511 source" \
  "$(bytes a.img 0 0 10)$(bytes b.before 0 11 70)$(bytes a.img 0 71 511)" "$(bytes b.img 0 0 511)"
expect_eq "FAT32 code, cluster copy: backup equals the primary" \
  "$(bytes b.img 0 0 511)" "$(bytes b.img 6 0 511)"
pair 32 72000 "$SRC" "$DST"
copy "FAT32 code, file copy" filetwin 'c\rd\rYny'
expect_eq "FAT32 code, file copy: 0-89 destination but root and label, 90-511 source" \
  "$(bytes b.before 0 0 43)02000000$(bytes b.before 0 48 70)$(label SRCLABEL)$(bytes b.before 0 82 89)$(bytes a.img 0 90 511)" \
  "$(bytes b.img 0 0 511)"
expect_eq "FAT32 code, file copy: backup equals the primary" \
  "$(bytes b.img 0 0 511)" "$(bytes b.img 6 0 511)"

# A source whose root holds no label: the destination's boot sector names none either.
for prog in clustwin filetwin; do
  pair 16 8192 "-i 11112222" "$DST"
  copy "no label, $prog" $prog 'c\rd\rynnn'
  expect_eq "no label, $prog: the boot sector names none" "$(label 'NO NAME')" "$(bytes b.img 0 43 53)"
done

# Backup boot sectors the first 32 sectors do not reach, or that the source's reserved
# sectors do not: the merged sector goes there all the same.
declare -A CODE=([clustwin]='c\rd\rynny' [filetwin]='c\rd\ryny')
for prog in clustwin filetwin; do
  pair 32 72000 "$SRC" "$DST -R 64 -b 40"
  copy "backup at 40, $prog" $prog "${CODE[$prog]}"
  check "backup at 40, $prog: code transferred" grep -q -e '^Transferred boot sector code' -e 'code from boot sector: TRUE' out
  expect_eq "backup at 40, $prog: backup equals the primary" \
    "$(bytes b.img 0 0 511)" "$(bytes b.img 40 0 511)"
  pair 32 72000 "$SRC -R 6 -b 2" "$DST"
  copy "source of 6 reserved sectors, $prog" $prog "${CODE[$prog]}"
  check "source of 6 reserved sectors, $prog: code transferred" grep -q -e '^Transferred boot sector code' -e 'code from boot sector: TRUE' out
  expect_eq "source of 6 reserved sectors, $prog: backup equals the primary" \
    "$(bytes b.img 0 0 511)" "$(bytes b.img 6 0 511)"
done

finish
