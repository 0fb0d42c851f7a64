#!/usr/bin/env bash
# CLUSPAN's reading of FAT entries, on volumes made by mkfs.fat whose first FAT is then
# rewritten entry by entry: which values count as used, the 12-bit packing, the window
# boundaries of the scan (FAT16 cluster 8192, FAT32 cluster 4096), the 28-bit FAT32
# entries, and volumes whose partition type names another FAT width than their own.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"

# One disk per FAT type, each with one volume at sector 2048 and 1 sector per cluster.
declare -A img bits sectors
for t in 12 16 32; do
  img[$t]=$WORK/fat$t.img
  case $t in 12) sectors[$t]=4000 ;; 16) sectors[$t]=40960 ;; 32) sectors[$t]=81920 ;; esac
  type=$([ "$t" = 12 ] && echo 1 || { [ "$t" = 16 ] && echo 6 || echo c; })
  new_disk "${img[$t]}" 48 "start=2048, size=${sectors[$t]}, type=$type\n"
  format "${img[$t]}" 2048 "${sectors[$t]}" "$t" 1
done
# Partition types that disagree with the volume: the width comes from the cluster count,
# as every FAT implementation takes it. "L": a FAT16 volume whose partition type says
# FAT12; "M": a FAT12 volume in a type 04h partition (what mtools' partitioner writes).
img[L]=$WORK/fat16in01.img
cp "${img[16]}" "${img[L]}"
put "${img[L]}" $((446 + 4)) 01
img[M]=$WORK/fat12in04.img
cp "${img[12]}" "${img[M]}"
put "${img[M]}" $((446 + 4)) 04

fat() { echo $(((2048 + $(le "${img[$1]}" $((2048 * 512 + 14)) 2)) * 512)); }
fatsecs() {
  if [ "$1" = 32 ]; then
    le "${img[$1]}" $((2048 * 512 + 36)) 4
  else
    le "${img[$1]}" $((2048 * 512 + 22)) 2
  fi
}

# entries DISK CLUSTER=VALUE...: the first FAT holds only these entries (and entries 0, 1)
entries() {
  local d=$1 at e0 n
  at=$(fat "$d")
  # entries 0 and 1: 3 bytes of FAT12, 4 of FAT16, 8 of FAT32
  e0=$(od -An -tx1 -j "$at" -N "$(case $d in 12 | M) echo 3 ;; 16 | L) echo 4 ;; 32) echo 8 ;; esac)" "${img[$d]}")
  dd if=/dev/zero of="${img[$d]}" bs=512 seek=$((at / 512)) count="$(fatsecs "$d")" conv=notrunc status=none
  # shellcheck disable=SC2086
  put "${img[$d]}" "$at" $e0
  shift
  for e in "$@"; do
    n=${e%=*}
    case $d in
      12 | M) put12 "${img[$d]}" "$at" "$n" $((${e#*=})) ;;
      16 | L) put16 "${img[$d]}" $((at + 2 * n)) $((${e#*=})) ;;
      32) put32 "${img[$d]}" $((at + 4 * n)) $((${e#*=})) ;;
    esac
  done
}

# expect NAME DISK FIRST LAST (or "none"): CLUSPAN's report for the disk's drive C:
expect() {
  local name=$1 d=$2 b want got
  b=$(case $d in L) echo 16 ;; M) echo 12 ;; *) echo "$d" ;; esac)
  if [ "$3" = none ]; then
    want=$NO_USED
  else
    want=$(report C "$(row "${img[$d]}" 128 0 0 2048 "$b" "$3")" "$(row "${img[$d]}" 128 0 0 2048 "$b" "$4")")
  fi
  got=$(timeout 60 "$BIN/cluspan" --disk "${img[$d]}" c)
  expect_eq "$name" "$want" "$got"
}

root32=0x0FFFFFFF  # FAT32 keeps its root directory at cluster 2
max16=$(((40960 - 1 - 2 * $(fatsecs 16) - 32) + 1))

entries 12 3=0xFFF
expect "FAT12: odd cluster 3 alone" 12 3 3
entries 12 2=0xFF7 4=0x005 5=0xFFF 7=0x000
expect "FAT12: bad cluster 2 is free, 4 and 5 used" 12 4 5
entries 12 2=0xFF7 3=0xFF7
expect "FAT12: bad clusters only" 12 none
entries 12 2=0xFF8 3=0x001
expect "FAT12: end-of-chain and reserved values are used" 12 2 3

entries 16
expect "FAT16: an empty FAT" 16 none
entries 16 8192=0xFFFF
expect "FAT16: cluster 8192 is read from the second window" 16 8192 8192
entries 16 8191=0xFFF8 16384=0x0002
expect "FAT16: the last entry of a window and the first of the third" 16 8191 16384
entries 16 5=0xFFF7 9=0xFFF8 "$max16=0x0003" $((max16 + 1))=0xFFFF
expect "FAT16: bad is free, the last cluster counts, the FAT's tail does not" 16 9 "$max16"

entries 32 2=$root32
expect "FAT32: the root directory alone" 32 2 2
entries 32 2=$root32 4095=0x0FFFFFF8 4096=0x00000005
expect "FAT32: cluster 4096 is read from the second window" 32 2 4096
# FAT32 entries are 28-bit: the top four bits are no part of the value.
entries 32 2=0xF0000000 3=0x0FFFFFF7 4=0x80000003 5=0x10000000 7000=0x90000009 9000=0xFFFFFFF7
expect "FAT32: the top four bits are masked off (free, bad and links alike)" 32 4 7000
entries 32 2=0x80000000 3=0xF0000000
expect "FAT32: entries of only the top four bits are free" 32 none
# The only used cluster is the last one.
max32=$(($(le "${img[32]}" $((2048 * 512 + 32)) 4) - $(le "${img[32]}" $((2048 * 512 + 14)) 2) - 2 * $(fatsecs 32) + 1))
entries 32 "$max32=0x0FFFFFFF"
expect "FAT32: a drive whose only used cluster is the last" 32 "$max32" "$max32"

entries L 10=0xFFFF 30000=0x0123
expect "FAT16 volume in a type 01h partition: read as 16-bit entries" L 10 30000
entries M 3=0x004 4=0xFFF 493=0xFFF
expect "FAT12 volume in a type 04h partition: read as 12-bit entries" M 3 493
finish
