#!/usr/bin/env bash
# What FILETWIN cannot copy soundly is refused right after the confirmation, on one clear
# line, before anything is written: a destination too small, a FAT16 root area too small,
# a tree deeper than 128 levels, a directory that loops back to an ancestor or lacks its
# dot entries or starts outside the drive, an entry with the label bit that names a
# cluster, boot sectors no FAT checker accepts, clusters of more than 64 sectors, and bad
# clusters where the copy would go.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"

fill_tree "$WORK/tree"
src=$WORK/src.img dst=$WORK/dst.img
make_source "$src" 16 4 "$WORK/tree"
cp "$src" "$WORK/good.img"

# refusal NAME MESSAGE: runs C: to D: with the present images and checks the refusal
refusal() {
  local name=$1 message=$2
  cp "$src" "$src.before"
  cp "$dst" "$dst.before"
  run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
  expect_eq "$name: exit status" 0 "$RC"
  check "$name: one line after the confirmation" grep -A1 -q "abort -> Y" "$WORK/out"
  expect_eq "$name: the refusal" "$message" "$(grep -A1 'abort -> Y' "$WORK/out" | tail -1)"
  check "$name: nothing allocated or called" bash -c "! grep -q -e '^Allocating' -e '^Calling Xfer' '$WORK/out'"
  check "$name: destination unchanged" cmp -s "$dst" "$dst.before"
  check "$name: source unchanged" cmp -s "$src" "$src.before"
}

le16() { printf '%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
m=$(mimg "$src" $START)

# A destination too small for the tree (about 2.5 MiB of clusters for about 3 MiB; fsck.fat
# counts 5111 clusters on it).
seeded_bytes 1 3000000 >"$WORK/big"
mcopy -i "$m" "$WORK/big" ::/BIG.BIN
new_disk "$dst" 4 "start=$START, size=5200, type=6\n"
format "$dst" $START 5200 16 1 -n $LABEL
refusal "too small" "Destination too small: needs 6243 clusters of 512 bytes, has 5111."
cp "$WORK/good.img" "$src"

# A FAT16 root area of 16 entries for a root of more.
for i in $(seq 1 12); do printf '%d\r\n' "$i" >"$WORK/r$i"; mcopy -i "$m" "$WORK/r$i" ::/ROOT$i.TXT; done
make_volume "$dst" 16 1
format "$dst" $START "$(cat "$dst.sectors")" 16 1 -n $LABEL -r 16
refusal "root area" "Source root has 19 entries; the destination's root area holds only 16."
# A root that fills the destination's root area exactly is copied.
for i in 10 11 12; do mdel -i "$m" ::/ROOT$i.TXT; done
cp "$src" "$src.before"
cp "$dst" "$dst.before"
run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
copy_checks "root area filled exactly" "$src" "$src.before" "$dst" "$dst.before" "$WORK/out"
cp "$WORK/good.img" "$src"

make_volume "$dst" 32 1
cp "$dst" "$WORK/empty32.img"

# Boot sectors no FAT checker accepts, which would read as an empty tree: no reserved
# sectors, a root of no entries, a FAT too small for the clusters.
patch16() { printf "\\x$(le16 "$3" | cut -c1-2)\\x$(le16 "$3" | cut -c3-4)" |
  dd of="$1" bs=1 seek=$((START * 512 + $2)) conv=notrunc status=none; }
patch16 "$src" 14 0
refusal "no reserved sectors" "Drive C: has 0 reserved sectors; its FAT would start at its boot sector."
cp "$WORK/good.img" "$src"
patch16 "$src" 17 0
refusal "root of no entries" "Drive C: has a root directory of 0 entries."
cp "$WORK/good.img" "$src"
patch16 "$src" 22 10
refusal "FAT too small" "Drive C: has a FAT of 10 sectors for 12130 clusters; it holds 2558."
cp "$WORK/good.img" "$src"

# A subdirectory that points back at its parent, one that lacks its dot entries, one that
# starts outside the drive.
docs=$($VERIFY entry "$src" $START DOCS)
$VERIFY set-entry "$src" $START DOCS/NOTES 26 "$(le16 "$docs")"
refusal "cycle" "Source directory loops back on itself or an ancestor: C:\\DOCS\\NOTES"
cp "$WORK/good.img" "$src"
$VERIFY set-entry "$src" $START DOCS/NOTES/. 0 "$(printf 'X' | od -An -tx1 | tr -d ' ')"
refusal "no dot entries" 'Source directory lacks its "." and ".." entries: C:\DOCS\NOTES'
cp "$WORK/good.img" "$src"
$VERIFY set-entry "$src" $START DOCS/NOTES 26 "$(le16 65000)"
refusal "outside the drive" "Source directory starts outside the drive, at cluster 65000: C:\\DOCS\\NOTES"
cp "$WORK/good.img" "$src"
$VERIFY fat "$src" $START "$docs" 0xFFF7
refusal "bad directory cluster" "Source directory has cluster $docs marked bad: C:\\DOCS"
cp "$WORK/good.img" "$src"
# A first cluster of 2^31 and above is no negative number.
$VERIFY set-entry "$src" $START DOCS/NOTES 20 "$(le16 32768)"
$VERIFY set-entry "$src" $START DOCS/NOTES 26 "$(le16 5)"
refusal "outside the drive, at 2^31 and above" \
  "Source directory starts outside the drive, at cluster 2147483653: C:\\DOCS\\NOTES"
cp "$WORK/good.img" "$src"

# Entries with the label bit that are neither long-name entries nor the label, yet name a
# cluster: carried as they are, they would point into chains given to other files.
n1=$($VERIFY entry "$src" $START DOCS/NOTES/N1.TXT)
for attr in 18 2e 4f ff; do
  $VERIFY set-entry "$src" $START DOCS/NOTES/N1.TXT 11 $attr
  refusal "attributes ${attr}h" \
    "Source entry of attributes ${attr^^}h names cluster $n1: C:\\DOCS\\NOTES\\N1.TXT"
  cp "$WORK/good.img" "$src"
done

# A tree 129 levels deep.
p=$WORK/deep/D
for i in $(seq 1 128); do p=$p/L; done
mkdir -p "$p"
mcopy -s -i "$m" "$WORK/deep/D" ::/
refusal "too deep" "Source tree is more than 128 directories deep."
cp "$WORK/good.img" "$src"

# A bad cluster among those the copy would use, and on the last one it would use.
$VERIFY fat "$dst" $START 40 0x0FFFFFF7
refusal "bad cluster" "Destination cluster 40 is marked bad and the copy would use it."
cp "$WORK/empty32.img" "$dst"
run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
last=$(($($VERIFY copy "$src" $START "$dst" $START) + 1))
cp "$WORK/empty32.img" "$dst"
$VERIFY fat "$dst" $START $last 0x0FFFFFF7
refusal "bad last cluster" "Destination cluster $last is marked bad and the copy would use it."
cp "$WORK/empty32.img" "$dst"

# Clusters of 128 sectors.
printf '\x80' | dd of="$dst" bs=1 seek=$((START * 512 + 13)) conv=notrunc status=none
refusal "cluster size" "Drive D: has clusters of 128 sectors; 1 to 64 are supported."

finish
