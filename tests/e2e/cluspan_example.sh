#!/usr/bin/env bash
# CLUSPAN on the FAT16 volume of the reference example: the partition starts at sector 63
# (cylinder 0, head 1, sector 1) of a 255-head, 63-sector disk; 64 sectors per cluster,
# 1 reserved sector, 256 sectors per FAT, 512 root entries; clusters 2 to 8 in use.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"

img=$WORK/example.img
sectors=$((261 * 16065 - 63))  # the partition ends on a cylinder boundary
new_disk "$img" $((261 * 16065 * 512 / 1048576 + 1)) "start=63, size=$sectors, type=6\n"
truncate -s $((261 * 16065 * 512)) "$img"
format "$img" 63 "$sectors" 16 64 -a -R 1 -r 512
fill "$WORK/src" SEVEN $((7 * 32768))
mcopy -i "$(mimg "$img" 63)" "$WORK/src/SEVEN" ::/

check "the image has the example's layout" test \
  "$(geometry "$img")/$(le "$img" $((63 * 512 + 22)) 2)/$(le "$img" $((63 * 512 + 14)) 2)" \
  = "255 63/256/1"
check "mtools put the file in clusters 2 to 8" test "$(span "$img" 63 ::/SEVEN)" = "2 8"

want=$(report C "      2         545  128     0    9   42         608" \
  "      8         929  128     0   15   48         992")
# Only the first 4 MiB of this sparse 2 GiB image hold anything.
digest() { head -c 4M "$img" | cksum; stat -c %s "$img"; }
sum=$(digest)
expect_eq "report for c:" "$want" "$("$BIN/cluspan" --disk "$img" c:)"
expect_eq "report for C" "$want" "$("$BIN/cluspan" --disk "$img" C)"
expect_eq "the rows are 52 characters" "52 52 52" \
  "$("$BIN/cluspan" --disk "$img" c | tail -3 | awk '{ printf "%s%d", (NR > 1 ? " " : ""), length($0) }')"
# The rows worked out from the image agree, and on this aligned disk the absolute sector
# is the partition start plus the logical sector.
expect_eq "rows from the image's fields" "$want" \
  "$(report C "$(row "$img" 128 0 0 63 16 2)" "$(row "$img" 128 0 0 63 16 8)")"
check "the image is unchanged" test "$(digest)" = "$sum"
finish
