#!/usr/bin/env bash
# Both copiers beside the field's tools on the same bytes. The workload: a FAT32 volume of
# 1 GiB with 4 KiB clusters holding 19,912 seeded files in 800 directories (about 913 MiB),
# copied to an empty FAT32 volume on a second sparse image. In one run it times (median of
# RUNS runs, warm page cache, every writer timed up to its fsync as the copiers are):
#   dd bs=1M of the used span and of the whole partition, mcopy -s -m drive to drive,
#   partclone.fat32 -b (when installed), FILETWIN to the same and to a larger cluster size,
#   CLUSTWIN with used clusters only and with every cluster;
# checks each copy (fsck.fat -n on the destination, every file read back identical) and
# prints the medians, the ratios to dd and mcopy, peak memory and the destination's du
# before and after. Then the large-volume table: sparse FAT32 volumes of 32 GiB, 512 GiB and
# 2 TiB holding the same 100 MiB of files, with CLUSPAN, CLUSTWIN and FILETWIN times and
# peak memory. A benchmark, never a test: it prints figures and asserts nothing.
#
#   bench/copy_bench.sh [--quick] [BIN_DIR] [WORK_DIR]   (build/bin, a temporary dir)
#
# --quick: a 600 MiB volume with 2,000 files (about 92 MiB), one run each, large volumes up to 32 GiB.
# Needs sfdisk, mkfs.fat, mtools, fsck.fat, python3 and /usr/bin/time; about 4 GiB of free
# space (sparse images) and a few minutes.
set -euo pipefail
QUICK=0
if [ "${1:-}" = --quick ]; then
  QUICK=1
  shift
fi
BIN=$(cd "${1:-build/bin}" && pwd)
if [ -n "${2:-}" ]; then
  WORK=$2  # kept afterwards
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/copybench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
export MTOOLS_SKIP_CHECK=1
for tool in sfdisk mkfs.fat mcopy mdir fsck.fat python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done

START=2048
if [ $QUICK = 1 ]; then
  RUNS=1 DIRS=80 FILES=2000 MAXSIZE=96000 PARTMIB=600 LARGE="32"
else
  RUNS=5 DIRS=800 FILES=19912 MAXSIZE=96000 PARTMIB=1024 LARGE="32 512 2048"
fi
SECTORS=$((PARTMIB * 2048))
DISKMIB=$((PARTMIB + 2))

# --- the workload ----------------------------------------------------------------------
# tree DIR DIRS FILES MAXSIZE SEED: FILES files of 1 to MAXSIZE bytes spread over DIRS
# directories, cut from one seeded random block
tree() {
  python3 - "$@" <<'PY'
import os, random, sys
root, dirs, files, maxsize, seed = sys.argv[1], *map(int, sys.argv[2:])
random.seed(seed)
block = random.randbytes(4 << 20)
for d in range(dirs):
    p = os.path.join(root, "DIR%03d" % d)
    os.makedirs(p)
    for f in range(files // dirs + (1 if d < files % dirs else 0)):
        n = random.randint(1, maxsize)
        o = random.randint(0, len(block) - n)
        with open(os.path.join(p, "FILE%03d.DAT" % f), "wb") as fh:
            fh.write(block[o:o + n])
PY
}

# volume IMG SPC [SECTORS]: a sparse disk image with one FAT32 partition from START
volume() {
  local img=$1 spc=$2 sectors=${3:-$SECTORS}
  rm -f "$img"
  truncate -s $(((START + sectors) * 512)) "$img"
  printf 'label: dos\nstart=%d, size=%d, type=c\n' $START "$sectors" | sfdisk -q "$img"
  local s=()
  [ "$spc" = auto ] || s=(-s "$spc")
  mkfs.fat -F 32 "${s[@]}" -i 1234ABCD -n BENCH --offset $START -h $START "$img" \
    $((sectors / 2)) >/dev/null 2>&1
}

# The used span of a volume: the first data sector and the sectors up to the end of the
# last used cluster.
span() {
  python3 - "$1" $START <<'PY'
import struct, sys
f = open(sys.argv[1], "rb"); base = int(sys.argv[2]) * 512
f.seek(base); b = f.read(512)
spc, res, nf, fs = b[13], struct.unpack_from("<H", b, 14)[0], b[16], struct.unpack_from("<I", b, 36)[0]
f.seek(base + res * 512); fat = f.read(fs * 512)
last = max(i for i in range(2, len(fat) // 4) if struct.unpack_from("<I", fat, i * 4)[0] & 0x0FFFFFFF)
first = res + nf * fs
print(first, (last - 1) * spc)
PY
}

# timed NAME COMMAND...: runs COMMAND RUNS times; the median wall time in T[NAME], peak
# memory (KB) in M[NAME]
declare -A T M DU
timed() {
  local name=$1 i
  shift
  local times=()
  for ((i = 0; i < RUNS; i++)); do
    [ -z "${PREP:-}" ] || eval "$PREP"
    sync  # no dirty pages of the run before
    /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" >"$WORK/out" 2>&1 </dev/null ||
      { echo "$name failed:"; tail -5 "$WORK/out"; exit 1; }
    local secs peak
    read -r secs peak <"$WORK/time"
    times+=("$secs")
  done
  T[$name]=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  M[$name]=$peak
}

copier() {  # copier PROG KEYS: the command of PROG copying drive C: to D: with KEYS
  printf "$2" >"$WORK/keys.$1"
  echo "'$BIN/$1' --disk '$WORK/src.img' --disk '$WORK/dst.img' <'$WORK/keys.$1'"
}

# extract IMG OUT: the partition at START as a file of its own, its data extents only (a
# 2 TiB volume is mostly holes)
extract() {
  python3 - "$1" "$2" $((START * 512)) <<'PY'
import os, sys
src, dst, base = sys.argv[1], sys.argv[2], int(sys.argv[3])
i = os.open(src, os.O_RDONLY); o = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
end = os.fstat(i).st_size
os.ftruncate(o, end - base)
pos = base
while pos < end:
    try:
        pos = os.lseek(i, pos, os.SEEK_DATA)
    except OSError:
        break
    stop = os.lseek(i, pos, os.SEEK_HOLE)
    while pos < stop:
        b = os.pread(i, min(stop - pos, 8 << 20), pos)
        os.pwrite(o, b, pos - base)
        pos += len(b)
PY
}

# check NAME: the destination partition passes fsck.fat -n and gives back every file
check() {
  local part=$WORK/part.img got=$WORK/got verdict=ok
  extract "$WORK/dst.img" "$part"
  fsck.fat -n "$part" >/dev/null 2>&1 || verdict="fsck.fat finds faults"
  rm -rf "$got"
  mkdir "$got"
  mcopy -s -n -m -i "$part" '::/*' "$got"/ 2>/dev/null || verdict="mcopy fails"
  diff -r "$WORK/tree" "$got" >/dev/null 2>&1 || verdict="files differ"
  rm -rf "$got" "$part"
  C[$1]=$verdict
}
declare -A C

echo "Making the workload: $FILES files in $DIRS directories..."
rm -rf "$WORK/tree"
tree "$WORK/tree" $DIRS $FILES $MAXSIZE 7
volume "$WORK/src.img" 8
mcopy -s -m -i "$WORK/src.img@@$((START * 512))" "$WORK/tree"/* ::/
read -r datasec spansec <<<"$(span "$WORK/src.img")"
echo "Source: $((spansec / 2048)) MiB of used span, $((SECTORS / 2048)) MiB partition."
volume "$WORK/empty8.img" 8
volume "$WORK/empty16.img" 16
du_of() { du -k "$1" | cut -f1; }
fresh() { cp --sparse=always "$WORK/empty$1.img" "$WORK/dst.img"; }

PREP="fresh 8"
timed dd-used dd if="$WORK/src.img" of="$WORK/dst.img" bs=1M conv=notrunc,fsync \
  iflag=skip_bytes,count_bytes oflag=seek_bytes skip=$(((START + datasec) * 512)) \
  seek=$(((START + datasec) * 512)) count=$((spansec * 512)) status=none
timed dd-all dd if="$WORK/src.img" of="$WORK/dst.img" bs=1M conv=notrunc,fsync \
  iflag=skip_bytes,count_bytes oflag=seek_bytes skip=$((START * 512)) seek=$((START * 512)) \
  count=$((SECTORS * 512)) status=none
cat >"$WORK/mtoolsrc" <<EOF
drive x: file="$WORK/src.img" offset=$((START * 512))
drive y: file="$WORK/dst.img" offset=$((START * 512))
EOF
timed mcopy sh -c "MTOOLSRC='$WORK/mtoolsrc' mcopy -s -m 'x:/*' y:/ && sync '$WORK/dst.img'"
DU[mcopy]=$(du_of "$WORK/dst.img")
check mcopy
if command -v partclone.fat32 >/dev/null; then
  extract "$WORK/src.img" "$WORK/srcpart.img"
  PREP="rm -f '$WORK/dstpart.img'; truncate -s $((SECTORS * 512)) '$WORK/dstpart.img'"
  timed partclone partclone.fat32 -q -b -s "$WORK/srcpart.img" -O "$WORK/dstpart.img"
  DU[partclone]=$(du_of "$WORK/dstpart.img")
  rm -f "$WORK/srcpart.img" "$WORK/dstpart.img"
fi

for job in "filetwin-same filetwin 8 c\rd\rYnn" "filetwin-larger filetwin 16 c\rd\rYnn" \
  "clustwin-used clustwin 8 c\rd\rynnn" "clustwin-every clustwin 8 c\rd\ryynn"; do
  read -r name prog spc keys <<<"$job"
  PREP="fresh $spc"
  timed "$name" sh -c "$(copier "$prog" "$keys")"
  grep -q 'disk transfer' "$WORK/out" && { echo "$name: transfers failed"; tail "$WORK/out"; }
  DU[$name]=$(du_of "$WORK/dst.img")
  check "$name"
done
DU0=$(du_of "$WORK/empty8.img")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo
echo "Copying $((spansec / 2048)) MiB of used span ($FILES files), median of $RUNS run(s):"
printf '%-17s %8s %9s %9s %9s %10s %16s  %s\n' job seconds "/dd used" "/dd all" /mcopy \
  "peak MB" "dst du MB" check
for name in dd-used dd-all mcopy partclone filetwin-same filetwin-larger clustwin-used \
  clustwin-every; do
  [ -n "${T[$name]:-}" ] || continue
  du="-"
  [ -z "${DU[$name]:-}" ] || du="$((DU0 / 1024)) -> $((DU[$name] / 1024))"
  printf '%-17s %8s %9s %9s %9s %10s %16s  %s\n' "$name" "${T[$name]}" \
    "$(ratio "${T[$name]}" "${T[dd-used]}")" "$(ratio "${T[$name]}" "${T[dd-all]}")" \
    "$(ratio "${T[$name]}" "${T[mcopy]}")" "$((M[$name] / 1024))" "$du" "${C[$name]:-}"
done
echo "Targets: filetwin-same at most 1.5x dd used and 0.5x mcopy; clustwin-used at most 1.3x"
echo "dd used; clustwin-every at most 1.2x dd all."

# --- large sparse volumes ----------------------------------------------------------------
echo
echo "Large sparse FAT32 volumes holding the same 100 MiB (2,000 files), median of $RUNS run(s):"
rm -rf "$WORK/tree"
tree "$WORK/tree" 40 2000 104857 11
printf '%-9s %6s %10s %10s %10s %10s %10s %10s  %s\n' volume cluster "cluspan s" "peak MB" \
  "clustwin s" "peak MB" "filetwin s" "peak MB" check
for gib in $LARGE; do
  sectors=$((gib * 2097152 - START))
  [ $((START + sectors)) -le 4294967295 ] || sectors=$((4294967295 - START))
  volume "$WORK/src.img" auto $sectors
  mcopy -s -m -i "$WORK/src.img@@$((START * 512))" "$WORK/tree"/* ::/
  volume "$WORK/empty.img" auto $sectors
  spc=$(od -An -t u1 -j $((START * 512 + 13)) -N 1 "$WORK/src.img" | tr -d ' ')
  PREP=""
  timed cluspan "$BIN/cluspan" --disk "$WORK/src.img" c:
  PREP="cp --sparse=always '$WORK/empty.img' '$WORK/dst.img'"
  timed large-clustwin sh -c "$(copier clustwin 'c\rd\rynnn')"
  check large-clustwin
  timed large-filetwin sh -c "$(copier filetwin 'c\rd\rYnn')"
  check large-filetwin
  printf '%-9s %5sK %10s %10s %10s %10s %10s %10s  %s\n' "${gib} GiB" $((spc / 2)) \
    "${T[cluspan]}" "$((M[cluspan] / 1024))" "${T[large-clustwin]}" \
    "$((M[large-clustwin] / 1024))" "${T[large-filetwin]}" "$((M[large-filetwin] / 1024))" \
    "${C[large-clustwin]}, ${C[large-filetwin]}"
  rm -f "$WORK/src.img" "$WORK/empty.img" "$WORK/dst.img"
done
