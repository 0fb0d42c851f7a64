#!/usr/bin/env bash
# CLUSMAP on volumes that mtools fragmented by deleting files and adding larger ones: its
# counts agree with fsck.fat's (files and directories, used and total clusters), with the
# runs that mshowfat reports for every file, and with CLUSPAN's used span. After FILETWIN
# the destination holds no fragmented file and its used clusters are one run from cluster
# 2; after CLUSTWIN its map is the source's. It reads only: the image keeps its bytes and
# its time stamp, and a read-only file works.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"
source "$(dirname "$0")/../lib/cluspan.sh"

# field OUT NAME: the value of one summary line
field() { sed -n "s/^$2: //p" "$1"; }

# fragment_volume IMG START: files, subdirectories, holes from deleted files and larger files
# written into them
fragment_volume() {
  local m i
  m=$(mimg "$1" "$2")
  mmd -i "$m" ::/SUB ::/SUB/DEEP ::/EMPTY
  for i in $(seq 1 24); do
    seeded_bytes "$i" $((700 + 150 * i)) >"$WORK/f$i"
    mcopy -i "$m" "$WORK/f$i" "::/SUB/F$i.DAT"
  done
  for i in $(seq 1 24 | awk 'NR % 3 != 1'); do mdel -i "$m" "::/SUB/F$i.DAT"; done
  # On FAT32 mtools goes on from the information sector's next-free hint: pointed back at
  # cluster 2, it fills the holes.
  if [ "$(le "$1" $(($2 * 512 + 22)) 2)" = 0 ]; then put32 "$1" $((($2 + 1) * 512 + 492)) 2; fi
  for i in 1 2 3 4; do
    seeded_bytes $((100 + i)) $((3000 * i)) >"$WORK/g$i"
    mcopy -i "$m" "$WORK/g$i" "::/G$i.BIN"
  done
  for i in $(seq 1 30); do mcopy -i "$m" "$WORK/f1" "::/SUB/DEEP/N$i.TXT"; done
  : >"$WORK/zero"
  mcopy -i "$m" "$WORK/zero" ::/ZERO.DAT
}

# mshowfat_counts IMG START: "FILES FRAGMENTED FRAGMENTS", from the runs mshowfat reports
mshowfat_counts() {
  local m
  m=$(mimg "$1" "$2")
  mdir -/ -b -i "$m" ::/ | grep -v '/$' | while read -r f; do
    mshowfat -i "$m" "$f" | sed 's/^[^<]*//' | { grep -o '<' || true; } | wc -l
  done | awk '{ n++; if ($1 > 1) { f++; r += $1 } } END { printf "%d %d %d\n", n, f, r }'
}

# name  FAT  spc  partition type
cases=(
  "fat12 12 4 1"
  "fat16 16 2 6"
  "fat32 32 1 c"
)
for c in "${cases[@]}"; do
  read -r name bits spc type <<<"$c"
  img=$WORK/$name.img
  sectors=$([ "$bits" = 12 ] && echo 8000 || sectors_for "$bits" "$spc")
  new_disk "$img" $(((START + sectors) / 2048 + 2)) "start=$START, size=$sectors, type=$type\n"
  format "$img" "$START" "$sectors" "$bits" "$spc"
  fragment_volume "$img" "$START"
  touch -d '2020-01-02 03:04:05' "$img"
  sum=$(cksum <"$img")
  mtime=$(stat -c %Y "$img")

  out=$WORK/$name.out
  "$BIN/clusmap" --disk "$img" c: >"$out" 2>"$out.err" || echo "exit status $?" >>"$out.err"
  expect_eq "$name: nothing on standard error" "" "$(cat "$out.err")"

  extract "$img" "$START" "$sectors" "$WORK/part.img"
  fsck_line=$(fsck.fat -n -v "$WORK/part.img" | tail -1)  # "...: N files, U/T clusters"
  read -r ffiles fused ftotal < <(sed -E 's/.*: ([0-9]+) files, ([0-9]+)\/([0-9]+) clusters/\1 \2 \3/' <<<"$fsck_line")
  expect_eq "$name: files and directories as fsck.fat counts them" "$ffiles" \
    $(($(field "$out" Files) + $(field "$out" Directories)))
  expect_eq "$name: used clusters as fsck.fat counts them" "$fused" "$(field "$out" "Used clusters")"
  expect_eq "$name: clusters as fsck.fat counts them" "$ftotal" \
    "$(field "$out" Clusters | cut -d' ' -f1)"
  expect_eq "$name: fragmented files and fragments as mshowfat's runs show" \
    "$(mshowfat_counts "$img" "$START")" \
    "$(field "$out" Files) $(field "$out" "Fragmented files") $(field "$out" "Fragments of fragmented files")"
  check "$name: the volume is fragmented" test "$(field "$out" "Fragmented files")" -gt 0
  expect_eq "$name: directories" 3 "$(field "$out" Directories)"
  expect_eq "$name: no lost or cross-linked clusters" "0 0" \
    "$(field "$out" "Lost clusters") $(field "$out" "Cross-linked clusters")"
  span=$("$BIN/cluspan" --disk "$img" c: | tail -2 | awk '{ printf "%s%s", (NR > 1 ? " to " : ""), $1 }')
  expect_eq "$name: the used span is CLUSPAN's" "$span" "$(field "$out" "Used span")"
  check "$name: the image keeps its bytes" test "$(cksum <"$img")" = "$sum"
  check "$name: the image keeps its time stamp" test "$(stat -c %Y "$img")" = "$mtime"
done

# A file that cannot be opened for writing is all CLUSMAP needs. As root, permissions do not
# stop a writer, so the run is made as nobody then.
ro=$WORK/ro
mkdir -p "$ro"
cp "$WORK/fat16.img" "$ro/disk.img"
chmod 755 "$WORK" "$ro"
chmod 444 "$ro/disk.img"
as_user=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
expect_eq "a read-only image is mapped" "$(cat "$WORK/fat16.out")" \
  "$("${as_user[@]}" "$BIN/clusmap" --disk "$ro/disk.img" c: 2>&1)"

# FILETWIN's copy: no fragmented file, one run from cluster 2.
for dst_bits in 16 32; do
  src=$WORK/fat16.img dst=$WORK/dst$dst_bits.img
  make_volume "$dst" "$dst_bits" 1
  run_filetwin "$WORK/copy.out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
  out=$WORK/after$dst_bits.out
  "$BIN/clusmap" --disk "$src" --disk "$dst" d: >"$out"
  used=$(field "$out" "Used clusters")
  expect_eq "FAT$dst_bits copy: no fragmented file" 0 "$(field "$out" "Fragmented files")"
  expect_eq "FAT$dst_bits copy: the used clusters are one run from cluster 2" "2 to $((used + 1))" \
    "$(field "$out" "Used span")"
  expect_eq "FAT$dst_bits copy: as many files and directories as the source" \
    "$(field "$WORK/fat16.out" Files) $(field "$WORK/fat16.out" Directories)" \
    "$(field "$out" Files) $(field "$out" Directories)"
done

# CLUSTWIN's copy keeps every cluster's number: the destination's map is the source's.
src=$WORK/fat16.img dst=$WORK/dstc.img
make_volume "$dst" 16 2
printf 'c\rd\rynnn' >"$WORK/keys"
rc=0
"$BIN/clustwin" --disk "$src" --disk "$dst" <"$WORK/keys" >"$WORK/clustwin.out" 2>&1 || rc=$?
expect_eq "CLUSTWIN copy: exit status" 0 "$rc"
"$BIN/clusmap" --disk "$src" --disk "$dst" d: >"$WORK/afterc.out"
expect_eq "CLUSTWIN copy: the same map as the source's" "$(sed 1d "$WORK/fat16.out")" \
  "$(sed 1d "$WORK/afterc.out")"
finish
