#!/usr/bin/env bash
# CLUSPAN on FAT12, FAT16 and FAT32 volumes made by sfdisk, mkfs.fat and mcopy: primary
# and logical partitions on two disks, with files deleted at both ends of some volumes.
# Each expected row is worked out from the image's partition entry and boot sector and
# from the clusters that mtools reports for the files.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"
command -v mshowfat >/dev/null || { echo "SKIP: mshowfat is not installed"; exit 77; }

d1=$WORK/disk1.img
d2=$WORK/disk2.img
new_disk "$d1" 128 "d1 : start=2048, size=32768, type=1
d2 : start=36864, size=122880, type=5
d3 : start=159744, size=81920, type=c
d5 : start=38912, size=40960, type=6
d6 : start=81920, size=73728, type=c\n"
new_disk "$d2" 64 "d1 : start=2048, size=65536, type=6
d2 : start=67584, size=63488, type=f
d5 : start=69632, size=32768, type=1\n"

# The volumes in the letter order the library gives them:
# LETTER IMAGE BIOS RECORD ENTRY START SECTORS FATBITS SECTORS_PER_CLUSTER
read -r r5 s5 < <(logicals "$d1" | sed -n 1p)
read -r r6 s6 < <(logicals "$d1" | sed -n 2p)
read -r r25 s25 < <(logicals "$d2" | sed -n 1p)
volumes=(
  "C $d1 128 0 0 2048 32768 12 16"
  "D $d1 128 0 2 159744 81920 32 1"
  "E $d2 129 0 0 2048 65536 16 2"
  "F $d1 128 $r5 0 $s5 40960 16 4"
  "G $d1 128 $r6 0 $s6 73728 32 1"
  "H $d2 129 $r25 0 $s25 32768 12 16"
)
check "the logical volumes lie where sfdisk put them" test "$s5 $s6 $s25" = "38912 81920 69632"

# Files: each volume gets its own mix, and some lose files again at either end.
fill "$WORK/f" A 20000 B 50000 C 9000 D 700000 E 1 F 123457
mkdir -p "$WORK/f/SUB/DEEP"
fill "$WORK/f/SUB/DEEP" G 40000 H 3000

# The files and directories whose clusters are in use on each volume when it is done.
declare -A used=(
  [C]="::/B" [D]="::/ ::/SUB ::/SUB/DEEP ::/SUB/DEEP/G ::/SUB/DEEP/H ::/D" [E]="::/E"
  [F]="::/SUB ::/SUB/DEEP ::/SUB/DEEP/G ::/SUB/DEEP/H ::/F" [G]="::/ ::/D" [H]="::/B ::/C"
)
for v in "${volumes[@]}"; do
  read -r letter img bios rec j start sectors bits spc <<<"$v"
  format "$img" "$start" "$sectors" "$bits" "$spc"
  m=$(mimg "$img" "$start")
  case $letter in
    C) mcopy -i "$m" "$WORK/f/A" "$WORK/f/B" "$WORK/f/C" ::/ && mdel -i "$m" ::/A ::/C ;;
    D) mcopy -s -i "$m" "$WORK/f/SUB" "$WORK/f/D" ::/ ;;
    E) mcopy -i "$m" "$WORK/f/E" ::/ ;;
    F) mcopy -s -i "$m" "$WORK/f/A" "$WORK/f/SUB" "$WORK/f/F" ::/ && mdel -i "$m" ::/A ;;
    G) mcopy -i "$m" "$WORK/f/D" "$WORK/f/F" ::/ && mdel -i "$m" ::/F ;;
    H) mcopy -i "$m" "$WORK/f/B" "$WORK/f/C" ::/ ;;
  esac
  check "fsck.fat finds $letter: clean" fsck_clean "$img" "$start" "$sectors"
done

sum1=$(cksum <"$d1")
sum2=$(cksum <"$d2")
for v in "${volumes[@]}"; do
  read -r letter img bios rec j start sectors bits spc <<<"$v"
  # shellcheck disable=SC2086
  read -r first last <<<"$(span "$img" "$start" ${used[$letter]})"
  want=$(report "$letter" "$(row "$img" "$bios" "$rec" "$j" "$start" "$bits" "$first")" \
    "$(row "$img" "$bios" "$rec" "$j" "$start" "$bits" "$last")")
  expect_eq "$letter: FAT$bits, clusters $first to $last" "$want" \
    "$("$BIN/cluspan" --disk "$d1" --disk "$d2" "$letter")"
done
check "C: lost its first and last files" test "$(span "$d1" 2048 ::/B | cut -d' ' -f1)" -gt 2
expect_eq "no letter beyond H" "$USAGE" "$("$BIN/cluspan" --disk "$d1" --disk "$d2" i)"
# With the second disk alone its volumes are C: and D:.
read -r first last <<<"$(span "$d2" "$s25" ::/B ::/C)"
expect_eq "second disk alone: its logical volume is D:" \
  "$(report D "$(row "$d2" 128 "$r25" 0 "$s25" 12 "$first")" "$(row "$d2" 128 "$r25" 0 "$s25" 12 "$last")")" \
  "$("$BIN/cluspan" --disk "$d2" d)"
check "disk 1 is unchanged" test "$(cksum <"$d1")" = "$sum1"
check "disk 2 is unchanged" test "$(cksum <"$d2")" = "$sum2"
finish
