#!/usr/bin/env bash
# CLUSTWIN on less common layouts: two drives of one disk, FAT12 pairs, FAT32 drives with a
# single FAT, FAT32 size differences, a FAT16 root spread over several 4 KiB FAT32 clusters
# (a last one started), a larger FAT16 root, and information sector numbers that must not
# be followed.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"
fill_tree tree

# pair SRCBITS SRCSECTORS "SRC mkfs options" DSTBITS DSTSECTORS "DST mkfs options" SPC:
# the source volume at sector 2048 of a.img (with the tree), the destination at 2048 of b.img
pair() {
  local t1=6 t2=6
  [ "$1" = 32 ] && t1=c
  [ "$1" = 12 ] && t1=1
  [ "$4" = 32 ] && t2=c
  [ "$4" = 12 ] && t2=1
  blank_disk a.img $(($2 / 2048 + 2)) "label-id: 0x11111111\nstart=2048, size=$2, type=$t1\n"
  blank_disk b.img $(($5 / 2048 + 2)) "label-id: 0x22222222\nstart=2048, size=$5, type=$t2\n"
  [ -z "${PATTERN:-}" ] ||
    (yes 'OLD DESTINATION' || true) | head -c $(($5 * 512)) | dd of=b.img bs=512 seek=2048 conv=notrunc status=none
  format a.img 2048 "$2" "$1" "$7" -n SOURCEVOL $3
  format b.img 2048 "$5" "$4" "$7" -n DESTVOL $6
  put_tree a.img 2048 "${TREE:-tree}"
  cp a.img a.before
  cp b.img b.before
  DSECS=$5
}
verify() { verify_copy "$1" a.img 2048 a.before b.img 2048 "$DSECS" b.before "${TREE:-tree}"; }
sector() { dd if="$1" bs=512 skip=$((2048 + $2)) count="${3:-1}" status=none | md5sum; }
run() { run_copier clustwin out "$1" --disk a.img --disk b.img; }

# --- Two drives on one disk: no partition sector question -----------------------------------
new_disk one.img 10 "start=2048, size=8192, type=6\nstart=10240, size=8192, type=6\n"
format one.img 2048 8192 16 1 -n SOURCEVOL
format one.img 10240 8192 16 1 -n DESTVOL
put_tree one.img 2048 tree
cp one.img one.before
run_copier clustwin out 'c\rd\rynn' --disk one.img
expect_eq "one disk: exit status" 0 "$RC"
check "one disk: no partition sector question" bash -c "! grep -q 'partition sector code' out"
check "one disk: boot sector question" grep -qx 'Transfer boot sector code? N' out
check "one disk: fsck.fat finds nothing" fsck_copy_ok one.img 10240 8192
check "one disk: every file reads back" same_files one.img 10240 tree
check "one disk: same cluster numbers" $FATCHECK same-clusters one.img 2048 one.img 10240
check "one disk: only the destination changed" $FATCHECK outside-same one.before one.img 10240 8192

# --- FAT12 to FAT12: free clusters found from the 12-bit entries ---------------------------
TREE=small
mkdir small
cp -a tree/DOCS small/
PATTERN=1 pair 12 4000 "" 12 4000 "" 1
run 'c\rd\rynnn'
expect_eq "fat12: exit status" 0 "$RC"
verify "fat12"
data=$((2048 + $($FATCHECK field b.img 2048 first_data)))
expect_eq "fat12: a free cluster keeps its contents" \
  "$(dd if=b.before bs=512 skip=$((data + 3000)) count=1 status=none | md5sum)" \
  "$(dd if=b.img bs=512 skip=$((data + 3000)) count=1 status=none | md5sum)"
check "fat12: direct FAT copy" grep -qx 'Now transferring FAT1...(direct copy)...done.' out
unset TREE

# --- FAT32 drives with a single FAT --------------------------------------------------------
pair 32 72000 "" 32 72000 "-f 1" 1
run 'c\rd\rynnnn'
expect_eq "one-FAT destination: exit status" 0 "$RC"
verify "one-FAT destination"
check "one-FAT destination: no second pass" bash -c "! grep -q FAT2 out"
# unlabelled IMG: the destination's boot sector without its 11 label bytes
unlabelled() { dd if="$1" bs=512 skip=2048 count=1 status=none | head -c 71; dd if="$1" bs=1 skip=$((2048 * 512 + 82)) count=430 status=none; }
expect_eq "one-FAT destination: boot sector kept but for the carried label" \
  "$(unlabelled b.before | md5sum)" "$(unlabelled b.img | md5sum)"
expect_eq "one-FAT destination: the label field names the source's label" "SOURCEVOL  " \
  "$(dd if=b.img bs=1 skip=$((2048 * 512 + 71)) count=11 status=none)"

pair 32 72000 "-f 1" 32 72000 "" 1
run 'c\rd\rynnn'
expect_eq "one-FAT source: exit status" 0 "$RC"
verify "one-FAT source"
check "one-FAT source: FAT2 written from FAT1" grep -qx 'Now transferring FAT2...(direct copy)...done.' out

# --- FAT16 drives with a single FAT, as every FAT reader takes them --------------------------
pair 16 8192 "-f 1" 16 8192 "-f 1" 1
run 'c\rd\rynnn'
expect_eq "one-FAT FAT16: exit status" 0 "$RC"
verify "one-FAT FAT16"
check "one-FAT FAT16: no second pass" bash -c "! grep -q FAT2 out"

# --- FAT32 to a larger FAT32 drive, cleared, and to a smaller one ----------------------------
pair 32 72000 "" 32 90000 "" 1
# The destination's last cluster holds old data, so that its clearing shows.
dmax=$($FATCHECK field b.img 2048 max_cluster)
printf 'OLD DATA' | dd of=b.img bs=512 seek=$((2048 + $($FATCHECK field b.img 2048 first_data) + dmax - 2)) \
  conv=notrunc status=none
cp b.img b.before
run 'c\rd\rynynn'
expect_eq "f32 larger: exit status" 0 "$RC"
verify "f32 larger"
smax=$($FATCHECK field a.img 2048 max_cluster)
dmax=$($FATCHECK field b.img 2048 max_cluster)
check "f32 larger: cleared line" grep -qx "                    Cleared out clusters from: $((smax + 1)) to $dmax" out
expect_eq "f32 larger: last cluster zero" "$(head -c 512 /dev/zero | md5sum)" \
  "$(sector b.img $(($($FATCHECK field b.img 2048 first_data) + dmax - 2)))"

pair 32 90000 "" 32 72000 "" 1
run 'c\rd\rynnn'
expect_eq "f32 smaller: exit status" 0 "$RC"
verify "f32 smaller"
expect_eq "f32 smaller: FAT sectors of the destination" \
  "            Sectors transferred from each FAT:   $($FATCHECK field b.img 2048 fat_secs)" \
  "$(grep 'each FAT' out)"

# --- FAT16 to FAT32 with 4 KiB clusters: a 32-sector root becomes clusters 65536-65539 -------
pair 16 40960 "" 32 540000 "" 8
run 'c\rd\rynnn'
expect_eq "f16 to f32 4K: exit status" 0 "$RC"
verify "f16 to f32 4K"
expect_eq "f16 to f32 4K: root chain" "10001 10002 10003 FFFFFFF 0" \
  "$(for c in 65536 65537 65538 65539 65540; do $FATCHECK get b.img 2048 $c; done | tr '\n' ' ' | sed 's/ $//')"

# A 33-sector root takes a fifth cluster, whose 7 sectors past the root are cleared of the
# old data they held.
pair 16 40960 "-r 528" 32 540000 "" 8
tail=$((2048 + $($FATCHECK field b.img 2048 first_data) + (65540 - 2) * 8 + 1))
(yes 'OLD ROOT' || true) | head -c $((7 * 512)) | dd of=b.img bs=512 seek=$tail conv=notrunc status=none
cp b.img b.before
run 'c\rd\rynnn'
expect_eq "f16 to f32, 33-sector root: exit status" 0 "$RC"
verify "f16 to f32, 33-sector root"
expect_eq "f16 to f32, 33-sector root: root chain rounded up" "10001 10002 10003 10004 FFFFFFF 0" \
  "$(for c in 65536 65537 65538 65539 65540 65541; do $FATCHECK get b.img 2048 $c; done | tr '\n' ' ' | sed 's/ $//')"
expect_eq "f16 to f32, 33-sector root: the last cluster's tail cleared" \
  "$(head -c $((7 * 512)) /dev/zero | md5sum)" "$(dd if=b.img bs=512 skip=$tail count=7 status=none | md5sum)"

# --- FAT16 to a FAT16 root larger than the source's: its tail is cleared of old entries -----
pair 16 8192 "" 16 8192 "-r 1024" 1
tail=$((2048 + $($FATCHECK field b.img 2048 first_data) - 32))
(yes 'OLD ENTRY' || true) | head -c $((32 * 512)) | dd of=b.img bs=512 seek=$tail conv=notrunc status=none
cp b.img b.before
run 'c\rd\rynnn'
expect_eq "larger FAT16 root: exit status" 0 "$RC"
verify "larger FAT16 root"
expect_eq "larger FAT16 root: the 32 sectors past the source's root cleared" \
  "$(head -c $((32 * 512)) /dev/zero | md5sum)" "$(dd if=b.img bs=512 skip=$tail count=32 status=none | md5sum)"

# --- FAT32 to FAT16: a root chain longer than the fixed root, its live entries fitting ------
# 100 kept entries and 500 more make a chain of 38 clusters; the 500 are deleted again.
mkdir kept more
for i in $(seq 100); do : >"kept/K$i"; done
for i in $(seq 500); do : >"more/M$i"; done
touch -d '2023-03-04 05:06:08' kept/* more/*
TREE=kept
pair 32 72000 "" 16 8192 "-r 256" 1
mcopy -m -i "$(mimg a.img 2048)" more/* ::/
(cd more && ls) | sed 's|^|::/|' | xargs mdel -i "$(mimg a.img 2048)"
cp a.img a.before
run 'c\rd\rynnn'
expect_eq "long root chain: exit status" 0 "$RC"
verify "long root chain"
# The line is longer than a screen row: it goes on on the next row.
expect_eq "long root chain: root line and count" \
  "Now transferring Root Directory...(FAT32 to FAT16)...done. (Too many source entr
ies...dir truncated.)
  Sectors transferred from the root directory:    16" "$(grep -A1 -e '^Now transferring Root' out; grep 'root directory:' out)"
unset TREE

# --- A FAT32 source whose root is not cluster 2 ---------------------------------------------
# To FAT16 the walk starts at the named cluster; to FAT32 with either boot code answer the
# destination names the source's root cluster.
for to in "16 8192 ynnn" "32 72000 ynnnn" "32 72000 ynnny"; do
  set -- $to
  pair 32 72000 "" "$1" "$2" "" 1
  $FATCHECK move-root a.img 2048 3000
  cp a.img a.before
  run "c\rd\r$3"
  expect_eq "root at 3000 to FAT$1 ($3): exit status" 0 "$RC"
  verify "root at 3000 to FAT$1 ($3)"
  [ "$1" = 32 ] && expect_eq "root at 3000 to FAT$1 ($3): root cluster" 3000 "$($FATCHECK field b.img 2048 root_cluster)"
done

# --- Clusters of 128 sectors (64 KiB) are carried whole -----------------------------------
pair 16 600000 "" 16 600000 "" 128
run 'c\rd\rynnn'
expect_eq "64K clusters: exit status" 0 "$RC"
verify "64K clusters"

# --- Counters of seven digits leave nothing behind "...done." -----------------------------
pair 32 1081344 "" 32 1083392 "" 1
run 'c\rd\rynynn'
expect_eq "seven-digit counters: exit status" 0 "$RC"
verify "seven-digit counters"
expect_eq "seven-digit counters: progress lines" "Now transferring clusters...done.
Now clearing out clusters...done." "$(grep -e '^Now transferring clus' -e '^Now clearing' out)"

# --- Information sector numbers that name no information sector ----------------------------
# fsinfo IMG N: set the FAT32 boot sector's information sector number
fsinfo() { printf "\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8)))" |
  dd of="$1" bs=1 seek=$((2048 * 512 + 48)) conv=notrunc status=none; }
for n in 0 65535 32 3; do
  for combo in "16 8192" "32 72000"; do
    set -- $combo
    pair "$1" "$2" "" 32 72000 "" 1
    fsinfo b.img "$n"
    [ "$1" = 32 ] && fsinfo a.img "$n"
    cp a.img a.before
    cp b.img b.before
    run 'c\rd\rynnnn'
    expect_eq "fsinfo $n from FAT$1: exit status" 0 "$RC"
    expect_eq "fsinfo $n from FAT$1: information sector kept" "$(sector b.before 1)" "$(sector b.img 1)"
    if [ "$n" = 3 ]; then
      expect_eq "fsinfo $n from FAT$1: sector $n kept" "$(sector b.before "$n")" "$(sector b.img "$n")"
    fi
    check "fsinfo $n from FAT$1: same cluster numbers" $FATCHECK same-clusters a.img 2048 b.img 2048
    check "fsinfo $n from FAT$1: every file reads back" same_files b.img 2048 tree
  done
done

finish
