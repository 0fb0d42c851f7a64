#!/usr/bin/env bash
# Makes the seed inputs of the copier fuzz targets (fuzz/copier_harness.h gives their form)
# from volumes that mkfs.fat formats and mcopy fills: a small tree with long names, a
# deleted file, empty and multi-cluster files and nested directories. Writes them to the
# directory given (tests/data/fuzz-copiers in the repository).
set -euo pipefail
out=${1:?usage: make-copier-seeds.sh OUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# The tree, with fixed contents and times.
tree=$work/tree
mkdir -p "$tree/DOCS/OLD" "$tree/A long directory name"
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
files = {"README.TXT": 700, "EMPTY.DAT": 0, "ONE.BIN": 1, "DOCS/NOTES.TXT": 1500,
         "DOCS/OLD/ARCHIVE.BIN": 5000, "A long directory name/Long file name.text": 2100,
         "GONE.TMP": 900}
for i, (name, n) in enumerate(sorted(files.items())):
    with open(os.path.join(root, name), "wb") as f:
        f.write(bytes((i * 37 + k * 11 + 1) % 251 + 1 for k in range(n)))
PY
find "$tree" -exec touch -d '2001-02-03 04:05:06' {} +

# volume NAME FATBITS SPC SECTORS [mkfs.fat options]: formats and fills a volume file.
volume() {
  local img=$work/$1.img
  rm -f "$img"
  mkfs.fat -C -F "$2" -s "$3" -i 5EED0000 -n "SEED$2" --invariant "${@:5}" "$img" \
    $(($4 / 2)) >/dev/null 2>&1
  mcopy -s -m -i "$img" "$tree"/* ::/
  mdel -i "$img" ::/GONE.TMP
}

# seed NAME VOLUME FLAGS TYPE DEST EXTRA: the header, then every sector that is not all
# zeros.
seed() {
  python3 - "$work/$2.img" "$out/$1" "$3" "$4" "$5" "$6" <<'PY'
import struct, sys
img, out, flags, ptype, dest, extra = sys.argv[1], sys.argv[2], *map(lambda v: int(v, 0), sys.argv[3:])
data = open(img, "rb").read()
rec = bytearray(struct.pack("<BBBHI", flags, ptype, dest, extra, 0))
for s in range(len(data) // 512):
    chunk = data[s * 512:(s + 1) * 512]
    if any(chunk):
        rec += struct.pack("<I", s) + chunk
open(out, "wb").write(rec)
PY
}

volume fat16 16 4 20000
volume fat32 32 1 70000
volume fat12 12 4 4000
volume fat32s8 32 8 540000 -R 6 -b 3
volume fat16s64 16 64 300000

# flags: 1 partition code, 2 boot code, 4 unused clusters, 8 clear excess, 16 no XMS,
# 32 one disk. dest: 0 FAT16, 1 FAT32, 2 FAT12; high nibble FILETWIN's cluster size.
seed fat16-to-fat32 fat16 0x02 0x06 0x81 600
seed fat16-to-fat32-one-disk fat16 0x23 0x06 0x01 600
seed fat16-to-fat16-unused fat16 0x0C 0x06 0x20 100
seed fat32-to-fat16 fat32 0x02 0x0C 0x80 4000
seed fat32-to-fat32-one-disk-noxms fat32 0x3A 0x0C 0x01 1000
seed fat12-to-fat12 fat12 0x06 0x01 0x02 500
seed fat32s8-to-fat16 fat32s8 0x02 0x0C 0x80 2000
seed fat32s8-to-fat32-one-disk fat32s8 0x20 0x0B 0x81 0
seed fat16s64-to-fat32 fat16s64 0x02 0x06 0x81 0
seed fat16s64-to-fat16-one-disk fat16s64 0x2C 0x06 0x80 100
ls -l "$out"
