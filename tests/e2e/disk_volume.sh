#!/usr/bin/env bash
# Bare FAT volumes (mkfs.fat -C, a dd copy of a partition) attached with ,volume: listed as
# C:, CLUSPAN's rows match the same volume inside a partitioned image, FILETWIN copies out
# of and into one, and the partition sector shown in front of it is never written.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"

# holds_tree IMG START: mtools reads back the tree, file for file, from the volume at START
holds_tree() {
  rm -rf "$WORK/got"
  mkdir -p "$WORK/got"
  mcopy -s -n -m -i "$(mimg "$1" "$2")" '::/*' "$WORK/got/" 2>/dev/null
  diff -r "$WORK/tree" "$WORK/got" >/dev/null
}

fill_tree "$WORK/tree"
vol=$WORK/vol.img
mkfs.fat -C -F 16 -s 4 -i 1234ABCD -n BAREVOL "$vol" 24000 >/dev/null
mcopy -s -m -i "$vol" "$WORK/tree"/* ::/
cp "$vol" "$WORK/vol.before"
sectors=$(($(stat -c %s "$vol") / 512))

# The same volume at sector 63 of a partitioned disk with the geometry the bare one gets.
part=$WORK/part.img
new_disk "$part" 30 "start=63, size=$sectors, type=6\n"
dd if="$vol" of="$part" bs=512 seek=63 conv=notrunc status=none
expect_eq "CLUSPAN: the rows of the same volume in a partitioned disk" \
  "$("$BIN/cluspan" --disk "$part,heads=16,sectors=63" c:)" "$("$BIN/cluspan" --disk "$vol,volume" c:)"
check "the partitioned disk holds the tree" holds_tree "$part" 63
check "CLUSPAN: the volume file is unchanged" cmp -s "$vol" "$WORK/vol.before"

# FILETWIN out of the bare volume onto a partitioned FAT32 disk.
dst=$WORK/dst.img
make_volume "$dst" 32 1
run_filetwin "$WORK/out.out" 'c\rd\rYnn' --disk "$vol,volume" --disk "$dst"
expect_eq "out of a volume: exit status" 0 "$RC"
check "out of a volume: listed as C:, FAT16" grep -q '^    C         FAT16           \$80 ' "$WORK/out.out"
check "out of a volume: fsck.fat -n finds nothing" fsck_ok "$dst" "$(cat "$dst.sectors")"
check "out of a volume: mtools reads every file back" holds_tree "$dst" $START
check "out of a volume: the volume file is unchanged" cmp -s "$vol" "$WORK/vol.before"

# FILETWIN into an empty bare FAT32 volume; asked to transfer the partition sector code, the
# write to the partition sector in front of the volume fails as write-protected.
into=$WORK/into.img
mkfs.fat -C -F 32 -s 1 -i 1234ABCD -n INTOVOL "$into" 40000 >/dev/null
intosectors=$(($(stat -c %s "$into") / 512))
run_filetwin "$WORK/into.out" 'c\rd\rYyn' --disk "$part" --disk "$into,volume"
expect_eq "into a volume: exit status 3 (the partition sector write failed)" 3 "$RC"
check "into a volume: the failed write is reported with status 03h" \
  grep -q '^Error! Writing partition sector of Int13 drive \$81.*status 03h$' "$WORK/into.out"
check "into a volume: fsck.fat -n finds nothing" fsck_clean "$into" 0 "$intosectors"
check "into a volume: mtools reads every file back" holds_tree "$into" 0
check "into a volume: the file is still the volume alone" \
  test "$(stat -c %s "$into")" = $((intosectors * 512))

# Inside a qcow2 image too; and a file that holds no FAT volume is refused.
if command -v qemu-img >/dev/null; then
  qemu-img convert -f raw -O qcow2 "$vol" "$WORK/vol.qcow2"
  expect_eq "a volume in a qcow2 image: the same rows" \
    "$("$BIN/cluspan" --disk "$part,heads=16,sectors=63" c:)" \
    "$("$BIN/cluspan" --disk "$WORK/vol.qcow2,volume" c:)"
fi
head -c 100000 /dev/zero >"$WORK/zeros.img"
RC=0
"$BIN/cluspan" --disk "$WORK/zeros.img,volume" c: >"$WORK/z.out" 2>"$WORK/z.err" || RC=$?
expect_eq "no FAT volume: exit status 2" 2 "$RC"
check "no FAT volume: the reason, naming the file" \
  grep -q "'$WORK/zeros.img' cannot be attached as a volume: .*55h AAh" "$WORK/z.err"

finish
