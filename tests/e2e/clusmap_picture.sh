#!/usr/bin/env bash
# CLUSMAP's PNG picture, read back by a decoder of our own tests (zlib only): each kind has
# its colour at the clusters crafted to hold it, a cell of several clusters shows the worst
# of them, the picture stays at most 4096 pixels wide, and a legend strip follows the map.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"
PIXELS="python3 $(dirname "$0")/../lib/pngpixels.py"

START=2048
# cell_xy CLUSTER PER_CELL: the pixel in the middle of the cluster's cell (4-pixel cells,
# 256 to a row from cluster 2)
cell_xy() { local k=$((($1 - 2) / $2)); echo "$((k % 256 * 4 + 1)),$((k / 256 * 4 + 1))"; }
# fat_set IMG BITS N VALUE: entry N of both FATs of the volume at START
fat_set() {
  local b=$((START * 512)) res fs
  res=$(le "$1" $((b + 14)) 2)
  if [ "$2" = 32 ]; then fs=$(le "$1" $((b + 36)) 4); else fs=$(le "$1" $((b + 22)) 2); fi
  for f in 0 1; do
    if [ "$2" = 32 ]; then put32 "$1" $(((START + res + f * fs) * 512 + 4 * $3)) "$4"
    else put16 "$1" $(((START + res + f * fs) * 512 + 2 * $3)) "$4"; fi
  done
}
first_cluster() { mshowfat -i "$(mimg "$1" $START)" "$2" | sed 's/^[^<]*<//' | grep -oE '^[0-9]+'; }

# One cluster per cell: a FAT16 volume with every kind at a known place.
img=$WORK/kinds.img
sectors=20000
new_disk "$img" 12 "start=$START, size=$sectors, type=6\n"
format "$img" $START $sectors 16 1
m=$(mimg "$img" $START)
fill "$WORK/src" ONE 1500 HOLE 512 TWO 512 BIG 3000 SHARE 1024
mcopy -i "$m" "$WORK/src/ONE" "$WORK/src/HOLE" "$WORK/src/TWO" ::/
mdel -i "$m" ::/HOLE
mcopy -i "$m" "$WORK/src/BIG" ::/  # into the hole and on after TWO: fragmented
mmd -i "$m" ::/DIR
mcopy -i "$m" "$WORK/src/SHARE" ::/
one=$(first_cluster "$img" ::/ONE) big=$(first_cluster "$img" ::/BIG)
dir=$(first_cluster "$img" ::/DIR) share=$(first_cluster "$img" ::/SHARE)
two=$(first_cluster "$img" ::/TWO)
fat_set "$img" 16 $((share + 1)) "$one"  # SHARE runs on into ONE: ONE's clusters are shared
fat_set "$img" 16 5000 65535             # lost
fat_set "$img" 16 6000 65527             # bad
fat_set "$img" 16 7000 65520             # reserved
"$BIN/clusmap" --disk "$img" c: "$WORK/kinds.png" >"$WORK/kinds.out"
mapfile -t got < <($PIXELS "$WORK/kinds.png" $(for c in $((one + 2)) "$big" "$dir" 5000 6000 7000 9000 "$two"; do cell_xy "$c" 1; done))
clusters=$(sed -n 's/^Clusters: \([0-9]*\).*/\1/p' "$WORK/kinds.out")
rows=$(((clusters + 255) / 256))
check "the picture is 1024 pixels wide, the map rows then the legend" \
  test "${got[0]% *}" = 1024 -a "${got[0]#* }" -gt $((rows * 4 + 20))
expect_eq "the kinds' colours at their clusters" \
  "cross-linked FF5555 fragmented FFFF55 directory 5555FF lost FF55FF bad 00AAAA reserved AAAAAA free 555555 file 00AA00" \
  "cross-linked ${got[1]} fragmented ${got[2]} directory ${got[3]} lost ${got[4]} bad ${got[5]} reserved ${got[6]} free ${got[7]} file ${got[8]}"
expect_eq "past the last cluster the picture is black" 000000 \
  "$($PIXELS "$WORK/kinds.png" "$(cell_xy $((clusters + 2)) 1)" | tail -1)"
expect_eq "the legend strip shows every kind's colour" \
  "000000 00AA00 00AAAA 555555 5555FF AAAAAA FF5555 FF55FF FFFF55 FFFFFF" \
  "$($PIXELS "$WORK/kinds.png" colours $((rows * 4)) $((${got[0]#* } - 1)))"

# Many clusters to a cell: a FAT32 volume of more than 256 x 256 clusters.
img=$WORK/big.img
sectors=140000
new_disk "$img" 72 "start=$START, size=$sectors, type=c\n"
format "$img" $START $sectors 32 1
fat_set "$img" 32 100001 0x0FFFFFFF  # lost, in a cell with a free cluster
"$BIN/clusmap" --disk "$img" c: "$WORK/big.png" >"$WORK/big.out"
clusters=$(sed -n 's/^Clusters: \([0-9]*\).*/\1/p' "$WORK/big.out")
per=$(((clusters + 65535) / 65536))
check "more than one cluster to a cell" test "$per" -gt 1
mapfile -t got < <($PIXELS "$WORK/big.png" "$(cell_xy 100001 "$per")" "$(cell_xy 2 "$per")" "$(cell_xy 50000 "$per")")
expect_eq "at most 256 rows of cells, 1024 pixels wide" 1024 "${got[0]% *}"
check "the picture's height holds no more than 256 rows and the legend" test "${got[0]#* }" -le $((256 * 4 + 60))
expect_eq "the worst kind of a cell wins; the root directory; free" "FF55FF 5555FF 555555" \
  "${got[1]} ${got[2]} ${got[3]}"

# A picture's file name is taken whole, spaces and all.
rc=0
"$BIN/clusmap" --disk "$img" c: "$WORK/a map of C.png" >/dev/null 2>"$WORK/err" || rc=$?
expect_eq "a picture named with spaces: status 0" 0 "$rc"
check "a picture named with spaces: written under that name" cmp -s "$WORK/a map of C.png" "$WORK/big.png"

# A picture that cannot be written is reported with status 2.
rc=0
"$BIN/clusmap" --disk "$img" c: "$WORK/no/such/dir/x.png" >/dev/null 2>"$WORK/err" || rc=$?
expect_eq "an unwritable picture: status 2" 2 "$rc"
check "and a line naming it" grep -q "cannot write '$WORK/no/such/dir/x.png'" "$WORK/err"
finish
