#!/usr/bin/env bash
# CLUSPAN on damaged and hostile images: truncated files, partition tables that loop or
# hold garbage, boot sectors with zero or enormous fields. Every run must end, promptly,
# with the ordinary output or a clear message, and never with a crash.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"

# sane NAME OUTPUT RC: the run ended in one of CLUSPAN's own ways
sane() {
  local name=$1 out=$2 rc=$3
  if [ "$rc" = 0 ] && { [ "$out" = "$USAGE_2" ] || [ "$out" = "$NO_USED" ] ||
    [ "$(sed -n 2p <<<"$out")" = "The following information describes the first and last" ]; }; then
    return 0
  fi
  if [ "$rc" = 3 ] && grep -qE "^.Error! Cannot read the (FAT|boot sector) of drive" <<<"$out"; then
    return 0
  fi
  echo "FAIL - $name: exit $rc"
  printf '%s\n' "$out" | head -12
  FAILS=$((FAILS + 1))
  return 1
}

# try NAME IMG LETTER...: CLUSPAN on IMG for each letter ends sanely within the limit
try() {
  local name=$1 img=$2 l out rc
  shift 2
  for l in "$@"; do
    rc=0
    out=$(timeout 60 "$BIN/cluspan" --disk "$img" "$l" 2>&1) || rc=$?
    sane "$name ($l:)" "$out" "$rc" || return 0
  done
  echo "ok   - $name"
}

# A FAT16 disk with a primary and two logical volumes, all holding files.
base=$WORK/base.img
new_disk "$base" 40 "d1 : start=2048, size=20480, type=6
d2 : start=22528, size=59392, type=5
d5 : start=24576, size=20480, type=6
d6 : start=47104, size=20480, type=e\n"
fill "$WORK/f" A 30000 B 70000
read -r rec2 start2 < <(logicals "$base" | sed -n 2p)
for s in 2048 24576 "$start2"; do
  format "$base" "$s" 20480 16 2
  mcopy -i "$(mimg "$base" "$s")" "$WORK/f/A" "$WORK/f/B" ::/
done
firsts=$(for l in c d e; do "$BIN/cluspan" --disk "$base" "$l" | sed -n 6p | awk '{print $1}'; done)
expect_eq "the undamaged disk has C:, D: and E:" "2 2 2" "$(echo $firsts)"

# Truncated images.
for cut in $((2048 * 512 + 1000)) $((2048 * 512 + 512 * 40)) $((24576 * 512)) 700 0; do
  img=$WORK/cut.img
  head -c "$cut" "$base" >"$img"
  try "image cut at byte $cut" "$img" c d e
done
head -c $((2048 * 512 + 512 * 30)) "$base" >"$WORK/cut.img"
rc=0
out=$("$BIN/cluspan" --disk "$WORK/cut.img" c) || rc=$?
check "a FAT cut short is reported, not scanned as free" grep -q "Cannot read the FAT of drive C:" <<<"$out"
# A volume that starts past the image's end: its boot sector cannot be read, which is
# reported as for the FAT and not taken for an empty drive.
head -c $((24576 * 512)) "$base" >"$WORK/cut.img"
rc=0
out=$("$BIN/cluspan" --disk "$WORK/cut.img" d) || rc=$?
expect_eq "an unreadable boot sector is an error, exit 3" \
  $'\n\aError! Cannot read the boot sector of drive D: at logical sector 0 (BIOS status 04h).'/3 \
  "$out/$rc"
head -c 511 "$base" >"$WORK/cut.img"
expect_eq "an image of less than a sector has no partition table" "$USAGE" \
  "$("$BIN/cluspan" --disk "$WORK/cut.img" c)"

# Extended chains that loop: the second link back to the first, the first to itself,
# and the master boot record's extended entry pointing at sector 0.
img=$WORK/loop.img
cp "$base" "$img"
put32 "$img" $((rec2 * 512 + 462 + 8)) 0
put "$img" $((rec2 * 512 + 462 + 4)) 05
try "second link points back to the first" "$img" c d e f
expect_eq "... and both logical volumes are still found once" "$USAGE" \
  "$("$BIN/cluspan" --disk "$img" f)"
cp "$base" "$img"
put32 "$img" $((22528 * 512 + 462 + 8)) 0
try "first link points to itself" "$img" c d e
cp "$base" "$img"
put32 "$img" $((446 + 16 + 8)) 0
try "extended entry at sector 0" "$img" c d e
expect_eq "... adds no volume" "$USAGE" "$("$BIN/cluspan" --disk "$img" d)"

# Boot sectors with zero and with enormous fields (bytes 0Bh to 59h of the BPB).
img=$WORK/bpb.img
cp "$base" "$img"
dd if=/dev/zero of="$img" bs=1 seek=$((2048 * 512 + 11)) count=79 conv=notrunc status=none
expect_eq "boot sector of zeros: no clusters" "$NO_USED" "$("$BIN/cluspan" --disk "$img" c)"
head -c 79 /dev/zero | tr '\0' '\377' |
  dd of="$img" bs=1 seek=$((2048 * 512 + 11)) conv=notrunc status=none
try "boot sector fields all FFh" "$img" c
for t in 0b 0c 01; do
  put "$img" $((446 + 4)) "$t"
  try "boot sector fields all FFh, partition type $t" "$img" c
done
# FAT32 with one sector per cluster and a FAT of 7FFFFFFFh sectors: the scan runs until
# the FAT leaves the disk. (A 16-bit FAT size of 0 makes the boot sector the FAT32 form.)
cp "$base" "$img"
put "$img" $((446 + 4)) 0c
put16 "$img" $((2048 * 512 + 22)) 0
put "$img" $((2048 * 512 + 13)) 01
put32 "$img" $((2048 * 512 + 32)) 0xFFFFFFFF
put32 "$img" $((2048 * 512 + 36)) 0x7FFFFFFF
try "FAT32 with an enormous FAT" "$img" c
# A FAT size that is negative as a signed number, and a capped cluster count of
# 7FFFFFFFh: no FAT sector is read, so there is nothing to scan for.
put32 "$img" $((2048 * 512 + 36)) 0x81000000
put32 "$img" $((2048 * 512 + 32)) 0x7FFFFFFF
rc=0
out=$(timeout 10 "$BIN/cluspan" --disk "$img" c) || rc=$?
expect_eq "FAT32 with a FAT of negative size: no clusters, at once" "$NO_USED/0" "$out/$rc"

# Garbage: every sector random, each partition table pointing at random sectors with
# random types, the boot signature in place. Fixed seeds.
img=$WORK/garbage.img
for seed in $(seq 1 40); do
  LC_ALL=C mawk -v seed="$seed" 'BEGIN {
    srand(seed); n = split("1 4 5 6 11 12 14 15 0 131", t, " ")
    for (s = 0; s < 96; s++) {
      for (i = 0; i < 512; i++) b[i] = int(rand() * 256)
      for (j = 0; j < 4; j++) {
        e = 446 + 16 * j
        b[e + 4] = t[int(rand() * n) + 1]
        rel = rand() < 0.8 ? int(rand() * 100) : int(rand() * 4294967296)
        for (k = 0; k < 4; k++) { b[e + 8 + k] = rel % 256; rel = int(rel / 256) }
      }
      if (rand() < 0.7) { b[13] = 2 ^ int(rand() * 8); b[14] = int(rand() * 4); b[15] = 0 }
      b[510] = 85; b[511] = 170
      for (i = 0; i < 512; i++) printf "%c", b[i]
    }
  }' >"$img"
  try "garbage disk, seed $seed" "$img" c e h
done
finish
