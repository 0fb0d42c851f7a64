#!/usr/bin/env bash
# CLUSPAN scanning the full FAT of a FAT32 volume on a sparse 32 GiB disk image, beside
# dd reading the same FAT bytes in one run (target: at most 3x dd's time), then the same
# FAT with only its first and last clusters in use (every entry looked at); and the
# start-up with 8 disks holding 24 volumes, in milliseconds. Best of several runs, warm
# page cache for both sides. Needs about 100 MiB of disk space and a few seconds.
#
#   bench/cluspan_bench.sh [BIN_DIR] [WORK_DIR]     (defaults: build/bin, a temporary dir)
set -euo pipefail
BIN=$(cd "${1:-build/bin}" && pwd)
if [ -n "${2:-}" ]; then
  WORK=$2  # kept afterwards
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/csbench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
for tool in sfdisk mkfs.fat od; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
RUNS=5

# best CMD...: the shortest wall time of RUNS runs, in milliseconds (3 decimals)
best() {
  local b="" t0 t1 i
  for ((i = 0; i < RUNS; i++)); do
    t0=$EPOCHREALTIME
    "$@" >/dev/null
    t1=$EPOCHREALTIME
    b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { d = (z - a) * 1000; print (b == "" || d < b) ? d : b }')
  done
  printf '%.3f' "$b"
}
le() { od -An --endian=little -t u"$3" -j "$2" -N "$3" "$1" | tr -d ' '; }

# --- the full FAT of a 32 GiB volume ---
img=$WORK/fat32.img
start=2048
sectors=$((32 * 1024 * 1024 * 2 - start))
rm -f "$img"
truncate -s 32G "$img"
printf 'label: dos\nstart=%d, size=%d, type=c\n' $start $sectors | sfdisk -q "$img"
echo "Formatting a 32 GiB FAT32 volume (4 KiB clusters) and filling its first FAT..."
mkfs.fat -F 32 -s 8 -i 1234ABCD --offset $start -h $start "$img" $((sectors / 2)) >/dev/null 2>&1
res=$(le "$img" $((start * 512 + 14)) 2)
fatsecs=$(le "$img" $((start * 512 + 36)) 4)
fat1=$((start + res))
# Every entry from cluster 2 on in use: 00000003h, a value that is neither free nor bad.
head -c $((fatsecs * 512 - 8)) /dev/zero | tr '\0' '\003' |
  dd of="$img" bs=1M seek=$((fat1 * 512 + 8)) oflag=seek_bytes conv=notrunc status=none
clusters=$((($(le "$img" $((start * 512 + 32)) 4) - res - 2 * fatsecs) / 8))  # 2 to clusters + 1

"$BIN/cluspan" --disk "$img" c >"$WORK/report.txt"  # warms the cache, and shows the rows
dd if="$img" of=/dev/null bs=1M skip=$((fat1 * 512)) count=$((fatsecs * 512)) \
  iflag=skip_bytes,count_bytes status=none
t_scan=$(best "$BIN/cluspan" --disk "$img" c)
t_dd=$(best dd if="$img" of=/dev/null bs=1M skip=$((fat1 * 512)) count=$((fatsecs * 512)) \
  iflag=skip_bytes,count_bytes status=none)
t_dd16=$(best dd if="$img" of=/dev/null bs=16k skip=$((fat1 * 512)) count=$((fatsecs * 512)) \
  iflag=skip_bytes,count_bytes status=none)
t_none=$(best "$BIN/cluspan" c)  # the process alone: start-up with no disk, usage text

echo
echo "FAT scan: $clusters clusters, FAT of $fatsecs sectors ($((fatsecs / 2048)) MiB)"
sed -n '6,7p' "$WORK/report.txt"
printf '  cluspan --disk IMG c              %9s ms\n' "$t_scan"
printf '  dd bs=1M of the FAT, one run      %9s ms\n' "$t_dd"
printf '  dd bs=16k of the FAT, one run     %9s ms\n' "$t_dd16"
printf '  cluspan with no disk (process)    %9s ms\n' "$t_none"
awk -v s="$t_scan" -v d="$t_dd" -v d16="$t_dd16" 'BEGIN {
  printf "  ratio cluspan / dd bs=1M         %9.2fx   (target: at most 3x)\n", s / d
  printf "  ratio cluspan / dd bs=16k        %9.2fx\n", s / d16 }'

# The same FAT with only its first and last clusters in use: every entry between them
# has to be looked at.
dd if=/dev/zero of="$img" bs=1M seek=$((fat1 * 512 + 12)) count=$(((clusters - 2) * 4)) \
  oflag=seek_bytes iflag=count_bytes conv=notrunc status=none
"$BIN/cluspan" --disk "$img" c >"$WORK/report2.txt"
t_sparse=$(best "$BIN/cluspan" --disk "$img" c)
echo "The same FAT with only clusters 2 and $((clusters + 1)) in use:"
sed -n '6,7p' "$WORK/report2.txt"
printf '  cluspan --disk IMG c              %9s ms\n' "$t_sparse"
awk -v s="$t_sparse" -v d="$t_dd" 'BEGIN {
  printf "  ratio cluspan / dd bs=1M         %9.2fx   (target: at most 3x)\n", s / d }'

# --- start-up with 8 disks and 24 volumes ---
echo
echo "Start-up: 8 disks of 3 FAT16 volumes each (24 volumes, C: to Z:)..."
disks=()
for d in 1 2 3 4 5 6 7 8; do
  di=$WORK/disk$d.img
  rm -f "$di"
  truncate -s 40M "$di"
  printf 'label: dos\nstart=2048, size=20480, type=6\nstart=22528, size=20480, type=6\nstart=43008, size=20480, type=6\n' |
    sfdisk -q "$di"
  for s in 2048 22528 43008; do
    mkfs.fat -F 16 -s 1 -i 1234ABCD --offset $s -h $s "$di" 10240 >/dev/null 2>&1
  done
  disks+=(--disk "$di")
done
"$BIN/cluspan" "${disks[@]}" z >"$WORK/z.txt"
grep -q "No used clusters" "$WORK/z.txt" || { echo "Z: was not found"; cat "$WORK/z.txt"; exit 1; }
t_start=$(best "$BIN/cluspan" "${disks[@]}" z)
printf '  cluspan with 8 disks, drive Z:    %9s ms\n' "$t_start"
printf '  cluspan with no disk (process)    %9s ms\n' "$t_none"
