#!/usr/bin/env bash
# FILETWIN copying a FAT32 volume of about 300 MiB holding about 6,000 files to an empty
# FAT32 volume: on raw image files, and on the same images converted by qemu-img to qcow2
# (and VHDX), where every sector goes through qemu-nbd. Each copy starts from a fresh empty
# destination with the page cache written out (so no copy pays for another's writes), runs
# ROUNDS times (default 5), the formats in turn; prints the median times and the ratios to
# the raw copy (target for qcow2: at most 1.5x).
#
#   bench/formats_bench.sh [BIN_DIR] [WORK_DIR]     (defaults: build/bin, a temporary dir)
#   ROUNDS=N bench/formats_bench.sh ...
set -euo pipefail
BIN=$(cd "${1:-build/bin}" && pwd)
if [ -n "${2:-}" ]; then
  WORK=$2  # kept afterwards
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/fmtbench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
export MTOOLS_SKIP_CHECK=1
for tool in sfdisk mkfs.fat mcopy qemu-img qemu-nbd python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

START=2048
SECTORS=$((700 * 1024 * 2))
MIB=$(((START + SECTORS) / 2048 + 1))
volume() {  # volume IMG SPC
  rm -f "$1"
  truncate -s ${MIB}M "$1"
  printf 'label: dos\nstart=%d, size=%d, type=c\n' $START $SECTORS | sfdisk -q "$1"
  mkfs.fat -F 32 -s "$2" -i 1234ABCD -n BENCH --offset $START -h $START "$1" $((SECTORS / 2)) \
    >/dev/null 2>&1
}

echo "Making the source tree: 60 directories of 100 files, about 300 MiB..."
python3 - "$WORK/tree" <<'PY'
import os, random, sys
random.seed(7)
root = sys.argv[1]
block = random.randbytes(1 << 20)
for d in range(60):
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
volume "$WORK/empty.img" 8

# copy SRC DST: seconds FILETWIN takes, flush at the end included
copy() {
  local t0 t1
  sync
  t0=$(date +%s.%N)
  printf 'c\rd\rYnn' | "$BIN/filetwin" --clock 10:00:00.00 --disk "$1" --disk "$2" >"$WORK/out" 2>&1 ||
    { echo "FILETWIN failed:"; tail -5 "$WORK/out"; exit 1; }
  t1=$(date +%s.%N)
  python3 -c "print('%.3f' % ($t1 - $t0))"
}
median() { tr ' ' '\n' | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

FORMATS="qcow2 vhdx"
for fmt in $FORMATS; do
  qemu-img convert -f raw -O $fmt "$WORK/src.img" "$WORK/src.$fmt"
  qemu-img convert -f raw -O $fmt "$WORK/empty.img" "$WORK/empty.$fmt"
done
declare -A times
for _ in $(seq "${ROUNDS:-5}"); do
  cp "$WORK/empty.img" "$WORK/dst.img"
  times[raw]+="$(copy "$WORK/src.img" "$WORK/dst.img") "
  for fmt in $FORMATS; do
    cp "$WORK/empty.$fmt" "$WORK/dst.$fmt"
    times[$fmt]+="$(copy "$WORK/src.$fmt" "$WORK/dst.$fmt") "
    qemu-img compare -q -f raw -F $fmt "$WORK/dst.img" "$WORK/dst.$fmt" ||
      { echo "the $fmt copy differs from the raw one"; exit 1; }
  done
done
raw=$(echo ${times[raw]} | median)
echo "raw files:   $raw s (median of ${ROUNDS:-5})"
for fmt in $FORMATS; do
  t=$(echo ${times[$fmt]} | median)
  printf '%-12s %s s, %sx the raw copy%s\n' "$fmt:" "$t" \
    "$(python3 -c "print('%.2f' % ($t / $raw))")" "$([ $fmt = qcow2 ] && echo ' (target: at most 1.5x)')"
done
