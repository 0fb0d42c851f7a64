#!/usr/bin/env bash
# FILETWIN copying a FAT32 volume of about 1 GiB holding about 20,000 files to an empty
# FAT32 volume, of the same and of a different cluster size, beside mtools' mcopy -s -m of
# the same tree from drive to drive and dd bs=1M of the used bytes. Prints the times, the
# ratios (targets: faster than mcopy, within 2x of dd) and FILETWIN's peak memory beside the
# FAT copies plus its fixed buffers.
#
#   bench/filetwin_bench.sh [BIN_DIR] [WORK_DIR]     (defaults: build/bin, a temporary dir)
set -euo pipefail
BIN=$(cd "${1:-build/bin}" && pwd)
if [ -n "${2:-}" ]; then
  WORK=$2  # kept afterwards
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/ftbench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
export MTOOLS_SKIP_CHECK=1
for tool in sfdisk mkfs.fat mcopy fsck.fat python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

START=2048
SECTORS=$((2300 * 1024 * 2))  # a 2.3 GiB partition: room for the tree at any cluster size
MIB=$(((START + SECTORS) / 2048 + 1))

volume() {  # volume IMG SPC
  rm -f "$1"
  truncate -s ${MIB}M "$1"
  printf 'label: dos\nstart=%d, size=%d, type=c\n' $START $SECTORS | sfdisk -q "$1"
  mkfs.fat -F 32 -s "$2" -i 1234ABCD -n BENCH --offset $START -h $START "$1" $((SECTORS / 2)) \
    >/dev/null 2>&1
}

echo "Making the source tree: 200 directories of 100 files, about 1 GiB..."
python3 - "$WORK/tree" <<'PY'
import os, random, sys
random.seed(7)
root = sys.argv[1]
block = random.randbytes(1 << 20)
for d in range(200):
    p = os.path.join(root, "DIR%03d" % d)
    os.makedirs(p)
    for f in range(100):
        n = random.randint(1, 104000)
        o = random.randint(0, len(block) - n)
        with open(os.path.join(p, "FILE%03d.DAT" % f), "wb") as fh:
            fh.write(block[o:o + n])
PY
volume "$WORK/src.img" 8
mcopy -s -m -i "$WORK/src.img@@$((START * 512))" "$WORK/tree"/* ::/
rm -rf "$WORK/tree"

# Used clusters of the source, for dd.
read -r used datasec <<<"$(python3 - "$WORK/src.img" $START <<'PY'
import struct, sys
f = open(sys.argv[1], "rb"); base = int(sys.argv[2]) * 512
f.seek(base); b = f.read(512)
spc, res, nf, fs = b[13], struct.unpack_from("<H", b, 14)[0], b[16], struct.unpack_from("<I", b, 36)[0]
f.seek(base + res * 512); fat = f.read(fs * 512)
used = sum(1 for i in range(2, len(fat) // 4) if struct.unpack_from("<I", fat, i * 4)[0] & 0x0FFFFFFF)
print(used * spc * 512, res + nf * fs)
PY
)"
echo "Source: $((used / 1048576)) MiB in used clusters."

timed() {  # timed OUTVAR COMMAND...: wall seconds into OUTVAR, peak RSS (KB) into PEAK
  local var=$1
  shift
  sync  # each run starts with no dirty pages of the one before
  /usr/bin/time -f '%e %M' -o "$WORK/time" "$@"
  read -r secs PEAK <"$WORK/time"
  printf -v "$var" '%s' "$secs"
}

# FILETWIN's emulated disks reach the disk before it ends (fsync); dd and mcopy are timed
# with the same promise.
timed DD dd if="$WORK/src.img" of="$WORK/dd.out" bs=1M iflag=skip_bytes,count_bytes \
  skip=$(((START + datasec) * 512)) count="$used" conv=fsync status=none
rm -f "$WORK/dd.out"

volume "$WORK/dst.img" 8
cat >"$WORK/mtoolsrc" <<EOF
drive x: file="$WORK/src.img" offset=$((START * 512))
drive y: file="$WORK/dst.img" offset=$((START * 512))
EOF
timed MCOPY sh -c "MTOOLSRC='$WORK/mtoolsrc' mcopy -s -m 'x:/*' y:/ && sync '$WORK/dst.img'"
copied=$(env MTOOLSRC="$WORK/mtoolsrc" mdir -/ -b y:/ | wc -l)
echo "mcopy copied $copied entries."

fat_kb() {  # the two FAT copies FILETWIN holds, in KB
  python3 -c "
import struct
t = 0
for p in ('$WORK/src.img', '$WORK/dst.img'):
    f = open(p, 'rb'); f.seek($START * 512); b = f.read(512); t += struct.unpack_from('<I', b, 36)[0] // 2
print(t)"
}

for spc in 8 1; do
  volume "$WORK/dst.img" $spc
  printf 'c\rd\rYnn' >"$WORK/keys"
  timed FT "$BIN/filetwin" --disk "$WORK/src.img" --disk "$WORK/dst.img" <"$WORK/keys" \
    >"$WORK/out" 2>&1
  grep -q '^Exiting FileTwin' "$WORK/out" || { cat "$WORK/out"; exit 1; }
  dd if="$WORK/dst.img" of="$WORK/part.img" bs=1M iflag=skip_bytes skip=$((START * 512)) \
    conv=sparse status=none
  fsck=$(fsck.fat -n "$WORK/part.img" >/dev/null 2>&1 && echo clean || echo "NOT CLEAN")
  rm -f "$WORK/part.img"
  fixed=$((4 * 32 + 32))  # the four 32 KiB buffers and the two cluster caches, at most
  echo
  echo "FILETWIN, source 4 KiB clusters to destination $((spc * 512)) B clusters (fsck.fat: $fsck)"
  printf '  filetwin %6.2f s   mcopy -s -m %6.2f s   dd bs=1M %6.2f s\n' "$FT" "$MCOPY" "$DD"
  echo "  (its own statistics: $(grep '^Elapsed ticks' "$WORK/out"), from the first walk to the clean-up's end)"
  awk -v f="$FT" -v m="$MCOPY" -v d="$DD" 'BEGIN {
    printf "  filetwin / mcopy = %.2f (target below 1)   filetwin / dd = %.2f (target at most 2)\n",
      f / (m > 0 ? m : 0.01), f / (d > 0 ? d : 0.01) }'
  echo "  peak memory ${PEAK} KB; FAT copies $(fat_kb) KB + fixed buffers about ${fixed} KB"
done
