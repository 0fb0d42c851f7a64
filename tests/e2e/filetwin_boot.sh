#!/usr/bin/env bash
# A FAT32 destination's boot area and FAT copies: the root moves to cluster 2 in the boot
# sector and its backup alike; a single FAT, an information sector of 0, and an XMS need
# above 65535 KB (a FAT of more than 64 MiB) write nothing but the FAT copies and the valid
# sectors of the boot area.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"

fill_tree "$WORK/tree"
src=$WORK/src.img dst=$WORK/dst.img
make_source "$src" 16 4 "$WORK/tree"
cp "$src" "$src.before"
boot=$((START * 512))

# put16 IMG SECTOR OFFSET VALUE: a 16-bit field of a sector of the volume
put16() {
  printf "\\x$(printf %02x $(($4 & 255)))\\x$(printf %02x $(($4 >> 8)))" |
    dd of="$1" bs=1 seek=$((boot + $2 * 512 + $3)) conv=notrunc status=none
}
sector() { dd if="$1" bs=512 skip=$((START + $2)) count=1 status=none | od -An -tx1; }

# boot_case NAME [OPTION]...: a copy onto the prepared $dst; every check of a good copy
boot_case() {
  local name=$1
  shift
  cp "$dst" "$dst.before"
  run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$dst" "$@"
  copy_checks "$name" "$src" "$src.before" "$dst" "$dst.before" "$WORK/out"
}

# The root directory at cluster 5 before the copy, in the boot sector and its backup.
make_volume "$dst" 32 1
put16 "$dst" 0 44 5
put16 "$dst" 6 44 5
boot_case "root moved to cluster 2"
expect_eq "root moved to cluster 2: backup boot sector equals the boot sector" \
  "$(sector "$dst" 0)" "$(sector "$dst" 6)"

# One FAT: the clean-up writes no second copy over the data area.
make_volume "$dst" 32 1
format "$dst" $START "$(cat "$dst.sectors")" 32 1 -n $LABEL -f 1
for opts in "" "--no-xms"; do
  # shellcheck disable=SC2086
  boot_case "single FAT ${opts:-with XMS}" $opts
  format "$dst" $START "$(cat "$dst.sectors")" 32 1 -n $LABEL -f 1
done

# A FAT16 destination with one FAT: its root follows that FAT and nothing is written as a
# second copy.
make_volume "$dst" 16 1
format "$dst" $START "$(cat "$dst.sectors")" 16 1 -n $LABEL -f 1
boot_case "single FAT16 FAT"

# No information sector (its number 0): sector 1 is left as it was.
make_volume "$dst" 32 1
put16 "$dst" 0 48 0
put16 "$dst" 6 48 0
info=$(sector "$dst" 1)
boot_case "no information sector"
expect_eq "no information sector: sector 1 untouched" "$info" "$(sector "$dst" 1)"

# A FAT of 17.4 million entries (68 MiB each copy): too big for XMS blocks, so the disk
# store; the cluster cache still takes XMS.
sectors=$((17400000 + 4000))
new_disk "$dst" $(((START + sectors) / 2048 + 2)) "start=$START, size=$sectors, type=c\n"
format "$dst" $START $sectors 32 1 -n $LABEL
echo $sectors >"$dst.sectors"
boot_case "XMS need above 65535 KB"
check "XMS need above 65535 KB: no FAT in XMS" bash -c "! grep -q 'FAT XMS buffer' '$WORK/out'"
check "XMS need above 65535 KB: the cluster cache in XMS" grep -q '^ XMS Cluster reads: [1-9]' "$WORK/out"

finish
