#!/usr/bin/env bash
# CLUSTWIN and the FAT entries that copies used to get wrong: bad clusters on either side,
# entries past the source's last cluster, FAT32 links with their top four bits set, and
# destinations with more than two FATs.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"
fill_tree tree

# pair SRCBITS SRCSECTORS "SRC mkfs options" DSTBITS DSTSECTORS "DST mkfs options" SPC:
# the source volume at sector 2048 of a.img (with the tree), the destination at 2048 of b.img
pair() {
  local t1=6 t2=6
  [ "$1" = 32 ] && t1=c
  [ "$4" = 32 ] && t2=c
  blank_disk a.img $(($2 / 2048 + 2)) "label-id: 0x11111111\nstart=2048, size=$2, type=$t1\n"
  blank_disk b.img $(($5 / 2048 + 2)) "label-id: 0x22222222\nstart=2048, size=$5, type=$t2\n"
  (yes 'OLD DESTINATION' || true) | head -c $(($5 * 512)) | dd of=b.img bs=512 seek=2048 conv=notrunc status=none
  format a.img 2048 "$2" "$1" "$7" -n SOURCEVOL $3
  format b.img 2048 "$5" "$4" "$7" -n DESTVOL $6
  put_tree a.img 2048 "${TREE:-tree}"
  snapshot
  DSECS=$5
}
snapshot() { cp a.img a.before; cp b.img b.before; }
verify() { verify_copy "$1" a.img 2048 a.before b.img 2048 "$DSECS" b.before "${TREE:-tree}"; }
# run KEYS [SOURCE DISK SUB-OPTIONS] [DESTINATION DISK SUB-OPTIONS]
run() { run_copier clustwin out "$1" --disk "a.img${2:+,$2}" --disk "b.img${3:+,$3}"; }
# abs IMG CLUSTER: the absolute sector of the cluster's first sector (1 sector per cluster)
abs() { echo $((2048 + $($FATCHECK field "$1" 2048 first_data) + $2 - 2)); }
sector() { dd if="$1" bs=512 skip="$2" count=1 status=none | md5sum; }

# --- A cluster the source marks bad is never read -----------------------------------------
# Its sectors would not read on a real disk: with "Transfer unused clusters? Y" too.
pair 16 40960 "" 16 40960 "" 1
$FATCHECK set a.img 2048 3000 0xFFF7
snapshot
for keys in 'c\rd\rynnn' 'c\rd\ryynn'; do
  cp b.before b.img
  run "$keys" "failread=$(abs a.img 3000)"
  expect_eq "source bad cluster ($keys): exit status" 0 "$RC"
  verify "source bad cluster ($keys)"
done

# --- The destination's bad marks are kept where the copy leaves the cluster free ----------
# Cluster 5000 is free on the source and 9000 lies past its last cluster; neither is written,
# even with unused clusters transferred and the excess cleared.
pair 16 20480 "" 16 40960 "" 1
$FATCHECK set b.img 2048 5000 0xFFF7
$FATCHECK set b.img 2048 30000 0xFFF7
snapshot
run 'c\rd\ryyynn' "" "failwrite=$(abs b.img 5000),failwrite=$(abs b.img 30000)"
cp b.img b.after
expect_eq "destination bad marks: exit status" 0 "$RC"
for c in 5000 30000; do
  expect_eq "destination bad marks: cluster $c still bad in FAT1 and FAT2" "FFF7 FFF7" \
    "$($FATCHECK get b.img 2048 $c 1) $($FATCHECK get b.img 2048 $c 2)"
  expect_eq "destination bad marks: cluster $c not written" "$(sector b.before "$(abs b.img $c)")" \
    "$(sector b.img "$(abs b.img $c)")"
done
check "destination bad marks: fsck.fat finds nothing" fsck_copy_ok b.img 2048 "$DSECS"
check "destination bad marks: every file reads back" same_files b.img 2048 tree
check "destination bad marks: source unchanged" cmp -s a.img a.before

# --- A used source cluster on a cluster the destination marks bad: refused ----------------
pair 16 40960 "" 16 40960 "" 1
$FATCHECK set b.img 2048 3 0xFFF7
snapshot
run 'c\rd\ry'
expect_eq "used cluster on a destination bad cluster: refused" \
  "0/The destination marks cluster 3 bad, but the source uses it." "$RC/$(tail -1 out)"
check "used cluster on a destination bad cluster: nothing written" cmp -s b.img b.before

# --- Entries past the source's last cluster become free ------------------------------------
pair 16 20480 "" 16 40960 "" 1
smax=$($FATCHECK field a.img 2048 max_cluster)
for c in $((smax + 1)) $((smax + 2)); do $FATCHECK set a.img 2048 $c 0x1234; done
snapshot
run 'c\rd\rynnnn'
expect_eq "entries past the source's end: exit status" 0 "$RC"
verify "entries past the source's end"
expect_eq "entries past the source's end: free on the destination" "0 0" \
  "$($FATCHECK get b.img 2048 $((smax + 1))) $($FATCHECK get b.img 2048 $((smax + 2)))"

# --- FAT32 links with their top four bits set ------------------------------------------------
# A root chain of several clusters whose first link carries 1000 0000h: to FAT16 the whole
# root is carried.
mkdir many
for i in $(seq 48); do printf 'file %d\r\n' "$i" >"many/F$i.TXT"; done
touch -d '2023-03-04 05:06:08' many/*
TREE=many
pair 32 72000 "" 16 40960 "" 1
next=$($FATCHECK get a.img 2048 2)
$FATCHECK set a.img 2048 2 $((0x10000000 | 0x$next))
snapshot
run 'c\rd\rynnn'
expect_eq "FAT32 link with top bits: exit status" 0 "$RC"
check "FAT32 link with top bits: every file reads back" same_files b.img 2048 many
check "FAT32 link with top bits: fsck.fat finds nothing" fsck_copy_ok b.img 2048 "$DSECS"
unset TREE

# --- Every FAT copy of the destination is written --------------------------------------------
# (fsck.fat takes no more than two FATs; same-clusters compares all three.)
for from in "32 72000" "16 40960"; do
  set -- $from
  pair "$1" "$2" "" 32 72000 "-f 3" 1
  run 'c\rd\rynnnn'
  n="three FATs from FAT$1"
  expect_eq "$n: exit status" 0 "$RC"
  check "$n: a third pass" grep -q '^Now transferring FAT3\.\.\.(.*)\.\.\.done\.$' out
  check "$n: every file reads back" same_files b.img 2048 tree
  check "$n: same cluster numbers in every FAT" $FATCHECK same-clusters a.img 2048 b.img 2048
  check "$n: source unchanged" cmp -s a.img a.before
  check "$n: nothing outside the destination changed" \
    $FATCHECK outside-same b.before b.img 2048 "$DSECS"
done

finish
