#!/usr/bin/env bash
# CLUSTWIN copies between FAT16 and FAT32 volumes on two disks: equal, larger and smaller
# destinations, the code transfers, and the summary. Every copy is checked with fsck.fat,
# mtools and a comparison of the FATs and of everything outside the destination partition.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"
fill_tree tree

DST=2048  # the destination volume's first sector on disk b; a second volume follows it

# pair SRCBITS SRCSECTORS DSTBITS DSTSECTORS SPC [mkfs.fat options for the destination]:
# a.img holds the source volume (with the tree) at sector 2048, b.img the empty destination
# volume at sector 2048 and another volume behind it. Both disks get recognisable boot code
# in their partition sectors; the destination's data area is filled with a pattern first.
pair() {
  local sb=$1 ss=$2 db=$3 ds=$4 spc=$5
  shift 5
  DSECS=$ds
  local st=6 dt=6
  [ "$sb" = 32 ] && st=c
  [ "$db" = 32 ] && dt=c
  blank_disk a.img $((ss / 2048 + 3)) "label-id: 0x11111111\nstart=2048, size=$ss, type=$st\n"
  blank_disk b.img $((ds / 2048 + 10)) \
    "label-id: 0x22222222\nstart=$DST, size=$ds, type=$dt\nstart=$((DST + ds)), size=12288, type=6\n"
  printf 'SOURCE BOOT CODE %.0s' $(seq 20) | dd of=a.img conv=notrunc status=none
  printf 'destination code %.0s' $(seq 20) | dd of=b.img conv=notrunc status=none
  (yes 'OLD DESTINATION DATA ' || true) | head -c $((ds * 512)) |
    dd of=b.img bs=512 seek=$DST conv=notrunc status=none
  format a.img 2048 "$ss" "$sb" "$spc" -n SOURCEVOL
  format b.img $DST "$ds" "$db" "$spc" -n DESTVOL "$@"
  format b.img $((DST + ds)) 12288 16 1 -n OTHERVOL
  put_tree a.img 2048 tree
  cp a.img a.before
  cp b.img b.before
}

# sector IMG N [SKIP COUNT]: bytes of absolute sector N as hex
sector() { dd if="$1" bs=1 skip=$(($2 * 512 + ${3:-0})) count="${4:-512}" status=none | od -An -tx1 -v | tr -d ' \n'; }

# label_hex NAME: the 11 label bytes of NAME as hex
label_hex() { printf '%-11s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

verify() { verify_copy "$1" a.img 2048 a.before b.img $DST "$DSECS" b.before tree ${2:-}; }

# --- FAT16 to FAT16, equal drives, both code transfers --------------------------------------
pair 16 8192 16 8192 1
run_copier clustwin out 'c\rd\rynyy' --disk a.img --disk b.img
expect_eq "f16 equal: exit status" 0 "$RC"
verify "f16 equal" code
expect_eq "f16 equal: partition table kept" "$(sector b.before 0 446 64)" "$(sector b.img 0 446 64)"
expect_eq "f16 equal: partition code from the source" \
  "$(sector a.img 0 0 446)$(sector a.img 0 510 2)" "$(sector b.img 0 0 446)$(sector b.img 0 510 2)"
expect_eq "f16 equal: boot sector 0-10 and 43-511 from the source" \
  "$(sector a.img 2048 0 11)$(sector a.img 2048 43 469)" \
  "$(sector b.img $DST 0 11)$(sector b.img $DST 43 469)"
expect_eq "f16 equal: boot sector 11-42 kept" "$(sector b.before $DST 11 32)" "$(sector b.img $DST 11 32)"
expect_eq "f16 equal: transcript" "Transfer unused clusters? N
Transfer partition sector code? Y
Transferred partition sector code from Int13 drive \$80 to drive \$81
Transfer boot sector code? Y
Now transferring FAT1...(direct copy)...done.
Now transferring FAT2...(direct copy)...done.
Now transferring clusters...done.
Now transferring Root Directory...(FAT16 to FAT16)...done.

SUMMARY:
       Transferred code from partition sector: TRUE
            Transferred code from boot sector: TRUE
            Sectors transferred from each FAT:    32
  Sectors transferred from the root directory:    32
                    Transferred clusters from:     2 to  8096

Time = 0 ticks." "$(sed -n '/^Transfer unused/,$p' out)"

# --- FAT16 to FAT16, larger destination: clearing asked, answered N and Y -------------------
for clear in n y; do
  pair 16 8192 16 12288 1 -r 1024
  run_copier clustwin out "c\rd\ryn${clear}nn" --disk a.img --disk b.img
  expect_eq "f16 larger $clear: exit status" 0 "$RC"
  verify "f16 larger $clear"
  last=$($FATCHECK field b.img $DST max_cluster)
  first_data=$($FATCHECK field b.img $DST first_data)
  # Cluster 9000 lies beyond the source's clusters.
  tail_data=$(dd if=b.img bs=512 skip=$((DST + first_data + 9000 - 2)) count=1 status=none |
    tr -d '\0' | grep -o 'OLD DESTINATION' | head -1 || true)
  cleared="                    Cleared out clusters from:  8097 to $(printf '%5d' "$last")"
  if [ $clear = y ]; then
    expect_eq "f16 larger y: excess cluster zeroed" "" "$tail_data"
    check "f16 larger y: summary names the cleared clusters" grep -qx -- "$cleared" out
  else
    expect_eq "f16 larger n: excess cluster kept" "OLD DESTINATION" "$tail_data"
    check "f16 larger n: no cleared line" bash -c "! grep -q 'Cleared out' out"
  fi
  check "f16 larger $clear: asked about clearing" grep -q "^Clear out excess clusters on destination? ${clear^^}$" out
  expect_eq "f16 larger $clear: root sectors in the summary" \
    "  Sectors transferred from the root directory:    32" "$(grep 'root directory:' out)"
done

# --- FAT16 to FAT16, smaller destination whose end the source's files do not reach ------------
pair 16 12288 16 8192 1
run_copier clustwin out 'c\rd\rynnn' --disk a.img --disk b.img
expect_eq "f16 smaller: exit status" 0 "$RC"
verify "f16 smaller"
smax=$($FATCHECK field a.img 2048 max_cluster)
dmax=$($FATCHECK field b.img $DST max_cluster)
expect_eq "f16 smaller: warning and summary" "Destination drive is smaller...will only transfer $((dmax - 1)) clusters.
Make sure there is nothing in clusters $((dmax + 1)) to $smax!
                    Transferred clusters from:     2 to  $dmax
            No room to transfer clusters from:  $((dmax + 1)) to $(printf '%5d' "$smax")" \
  "$(grep -e '^Destination drive' -e '^Make sure' -e 'clusters from:' out)"
check "f16 smaller: no clearing question" bash -c "! grep -q 'Clear out' out"
expect_eq "f16 smaller: boot sector kept but for the carried label (answer N)" \
  "$(sector b.before $DST 0 43)$(label_hex SOURCEVOL)$(sector b.before $DST 54 458)" "$(sector b.img $DST)"

# --- FAT32 to FAT32, equal drives: boot code Y and N ----------------------------------------
for boot in y n; do
  pair 32 72000 32 72000 1
  run_copier clustwin out "c\rd\ryyn$boot" --disk a.img --disk b.img
  expect_eq "f32 boot $boot: exit status" 0 "$RC"
  verify "f32 boot $boot"
  expect_eq "f32 boot $boot: backup boot sector equals the primary" \
    "$(sector b.img $DST)" "$(sector b.img $((DST + 6)))"
  expect_eq "f32 boot $boot: FSInfo free count unknown" ffffffff "$(sector b.img $((DST + 1)) 488 4)"
  if [ $boot = y ]; then
    expect_eq "f32 boot y: bytes 0-10 and 71-511 from the source" \
      "$(sector a.img 2048 0 11)$(sector a.img 2048 71 441)" \
      "$(sector b.img $DST 0 11)$(sector b.img $DST 71 441)"
    expect_eq "f32 boot y: parameter block kept" "$(sector b.before $DST 11 60)" "$(sector b.img $DST 11 60)"
  else
    expect_eq "f32 boot n: boot sector kept but for the carried label" \
      "$(sector b.before $DST 0 71)$(label_hex SOURCEVOL)$(sector b.before $DST 82 430)" \
      "$(sector b.img $DST)"
  fi
  expect_eq "f32 boot $boot: summary" "SUMMARY:
       Transferred code from partition sector: FALSE
            Transferred code from boot sector: $([ $boot = y ] && echo TRUE || echo FALSE)
            Sectors transferred from each FAT:   $($FATCHECK field a.img 2048 fat_secs)
  Sectors transferred from the root directory:     0
                    Transferred clusters from:     2 to $($FATCHECK field a.img 2048 max_cluster)

Time = 0 ticks." "$(summary out)"
  check "f32 boot $boot: root transfer line" grep -qx 'Now transferring Root Directory...done.' out
done

# --- FAT16 to FAT32, with a bad-cluster mark in the source ---------------------------------
pair 16 8192 32 72000 1
$FATCHECK set a.img 2048 5000 0xFFF7
cp a.img a.before
run_copier clustwin out 'c\rd\rynyn' --disk a.img --disk b.img
expect_eq "f16 to f32: exit status" 0 "$RC"
verify "f16 to f32"
expect_eq "f16 to f32: bad cluster mark" FFFFFF7 "$($FATCHECK get b.img $DST 5000)"
expect_eq "f16 to f32: bad cluster mark in FAT2" FFFFFF7 "$($FATCHECK get b.img $DST 5000 2)"
expect_eq "f16 to f32: end of the root chain in FAT2" "1001F FFFFFFF" \
  "$($FATCHECK get b.img $DST 65566 2) $($FATCHECK get b.img $DST 65567 2)"
expect_eq "f16 to f32: backup boot area equals sectors 0-5" \
  "$(dd if=b.img bs=512 skip=$DST count=6 status=none | md5sum)" \
  "$(dd if=b.img bs=512 skip=$((DST + 6)) count=6 status=none | md5sum)"
expect_eq "f16 to f32: FSInfo free count unknown" ffffffff "$(sector b.img $((DST + 1)) 488 4)"
check "f16 to f32: no boot code question" bash -c "! grep -q 'boot sector code' out"
expect_eq "f16 to f32: FAT and root lines" "Now transferring FAT1...(FAT16 to FAT32)...done.
Now transferring FAT2...(FAT16 to FAT32)...done.
Now transferring Root Directory...(FAT16 to FAT32)...done.
            Sectors transferred from each FAT:    32
  Sectors transferred from the root directory:    32" "$(grep -e '^Now transferring [FR]' -e 'each FAT' -e 'root directory:' out)"

# --- FAT32 to FAT16: the source's root chain becomes free --------------------------------
pair 32 72000 16 8192 1
run_copier clustwin out 'c\rd\rynn' --disk a.img --disk b.img
expect_eq "f32 to f16: exit status" 0 "$RC"
verify "f32 to f16"
expect_eq "f32 to f16: boot sector kept but for the carried label" \
  "$(sector b.before $DST 0 43)$(label_hex SOURCEVOL)$(sector b.before $DST 54 458)" "$(sector b.img $DST)"
check "f32 to f16: no boot code question" bash -c "! grep -q 'boot sector code' out"
expect_eq "f32 to f16: FAT and root lines" "Now transferring FAT1...(FAT32 to FAT16)...done.
Now transferring FAT2...(FAT32 to FAT16)...done.
Now transferring Root Directory...(FAT32 to FAT16)...done.
            Sectors transferred from each FAT:    32
  Sectors transferred from the root directory:     1" "$(grep -e '^Now transferring [FR]' -e 'each FAT' -e 'root directory:' out)"

finish
