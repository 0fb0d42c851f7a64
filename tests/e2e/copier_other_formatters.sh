#!/usr/bin/env bash
# Both copiers on volumes and partition tables that other tools make, as users' old disks
# and emulator images have them: mtools' mformat (its own boot sector and FAT sizes),
# busybox mkdosfs (a FAT32 volume made on its own, hidden sectors 0, then put into a
# partition), parted (partitions of types 0Eh and 0Ch, logical drives in a 0Fh extended
# partition, a 04h logical drive on the second disk), and a FAT32 root directory that
# does not start at cluster 2. Each copy is judged by fsck.fat and mtools.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"

# tree DIR CLUSTER_BYTES SEED: nested directories, long names, empty files, a file of
# exactly one cluster and files of a cluster and a byte and of several clusters
tree() {
  local d=$1 cb=$2 s=$3 i
  mkdir -p "$d/DOCS/NOTES/DEEPER/DEEPEST" "$d/EMPTYDIR" "$d/Long Directory Name"
  printf 'top\r\n' >"$d/README.TXT"
  for i in $(seq 1 25); do printf 'note %d\r\n' "$i" >"$d/DOCS/NOTES/N$i.TXT"; done
  printf 'x' >"$d/DOCS/NOTES/DEEPER/DEEPEST/bottom file with long name.txt"
  : >"$d/EMPTY.DAT"
  : >"$d/Long Directory Name/empty long name.dat"
  seeded_bytes "$s" "$cb" >"$d/ONECLUS.BIN"
  seeded_bytes $((s + 1)) $((cb + 1)) >"$d/CLUSPLUS.BIN"
  seeded_bytes $((s + 2)) $((cb * 7 + 100)) >"$d/Long Directory Name/Seven clusters and a bit.bin"
}

# fill IMG START DIR SEED: a new tree in DIR copied into the volume, then fragmented:
# half-cluster files added, every other one deleted, a file of five clusters written
# into the holes; DIR ends up holding what the volume should hold
fill() {
  local img=$1 start=$2 d=$3 s=$4 m cb i
  m=$(mimg "$img" "$start")
  cb=$(($(le16 "$img" $((start * 512 + 11))) * $(le8 "$img" $((start * 512 + 13)))))
  rm -rf "$d"
  tree "$d" "$cb" "$s"
  mcopy -s -m -i "$m" "$d"/* ::/
  for i in $(seq 1 12); do
    seeded_bytes $((s + 10 + i)) $((cb / 2 + 3)) >"$d/DOCS/T$i.TMP"
    mcopy -i "$m" "$d/DOCS/T$i.TMP" ::/DOCS/T$i.TMP
  done
  for i in $(seq 1 2 12); do mdel -i "$m" ::/DOCS/T$i.TMP; rm "$d/DOCS/T$i.TMP"; done
  seeded_bytes $((s + 30)) $((cb * 5 + 17)) >"$d/DOCS/FRAG.BIN"
  mcopy -i "$m" "$d/DOCS/FRAG.BIN" ::/DOCS/FRAG.BIN
  find "$d" -exec touch -d '2023-03-04 05:06:08' {} +
}
le8() { od -An -t u1 -j "$2" -N 1 "$1" | tr -d ' '; }
le16() { od -An --endian=little -t u2 -j "$2" -N 2 "$1" | tr -d ' '; }

# copy NAME PROG KEYS SRC SSTART DST DSTART DSECTORS DIR: run PROG on SRC (and DST when it
# is another disk) and judge the copy; CLUSTWIN keeps cluster numbers as well
copy() {
  local name=$1 prog=$2 keys=$3 src=$4 ss=$5 dst=$6 ds=$7 dn=$8 dir=$9 disks
  cp "$src" src.before
  cp "$dst" dst.before
  disks=(--disk "$src")
  [ "$src" = "$dst" ] || disks+=(--disk "$dst")
  run_copier "$prog" out "$keys" "${disks[@]}"
  expect_eq "$name, $prog: exit status" 0 "$RC"
  check "$name, $prog: the run ends with its statistics" grep -q -e '^Elapsed ticks = ' -e '^Time = ' out
  check "$name, $prog: no error reported" bash -c "! grep -q 'Error!' out"
  check "$name, $prog: fsck.fat finds nothing" fsck_copy_ok "$dst" "$ds" "$dn"
  check "$name, $prog: every file reads back" same_files "$dst" "$ds" "$dir"
  [ "$prog" = filetwin ] ||
    check "$name, $prog: same cluster numbers" $FATCHECK same-clusters "$src" "$ss" "$dst" "$ds"
  [ "$src" = "$dst" ] || check "$name, $prog: source unchanged" cmp -s "$src" src.before
  check "$name, $prog: nothing outside the destination changed" \
    $FATCHECK outside-same dst.before "$dst" "$ds" "$dn"
  cp dst.before "$dst"
}

# --- mformat volumes, as source and as destination ------------------------------------------
new_disk a.img 32 "start=2048, size=60000, type=6\n"
mformat -i "$(mimg a.img 2048)" -T 60000 -H 2048 -h 16 -s 63 -c 4 -v MFSRC ::
fill a.img 2048 mf16 1
new_disk b.img 36 "start=2048, size=68000, type=c\n"
format b.img 2048 68000 32 1
copy "mformat FAT16 to FAT32" filetwin 'c\rd\rynnn' a.img 2048 b.img 2048 68000 mf16
new_disk b.img 32 "start=2048, size=60000, type=6\n"
mformat -i "$(mimg b.img 2048)" -T 60000 -H 2048 -h 16 -s 63 -c 4 ::
copy "mformat FAT16 to mformat FAT16" clustwin 'c\rd\rynnn' a.img 2048 b.img 2048 60000 mf16

new_disk a.img 36 "start=2048, size=68000, type=c\n"
mformat -i "$(mimg a.img 2048)" -F -T 68000 -H 2048 -h 16 -s 63 -c 1 ::
fill a.img 2048 mf32 2
new_disk b.img 36 "start=2048, size=68000, type=c\n"
mformat -i "$(mimg b.img 2048)" -F -T 68000 -H 2048 -h 16 -s 63 -c 1 ::
for prog in filetwin clustwin; do
  copy "mformat FAT32 to mformat FAT32" $prog 'c\rd\rynnnn' a.img 2048 b.img 2048 68000 mf32
done

# --- busybox mkdosfs: a FAT32 volume made alone, then put into a partition -------------------
if command -v busybox >/dev/null && busybox mkdosfs --help 2>&1 | grep -q mkdosfs; then
  truncate -s 34000K bb.vol
  busybox mkdosfs bb.vol >/dev/null
  new_disk a.img 36 "start=2048, size=68000, type=c\n"
  dd if=bb.vol of=a.img bs=512 seek=2048 conv=notrunc status=none
  rm bb.vol
  fill a.img 2048 bb 3
  new_disk b.img 36 "start=2048, size=68000, type=c\n"
  format b.img 2048 68000 32 1
  copy "busybox FAT32" filetwin 'c\rd\rynnnn' a.img 2048 b.img 2048 68000 bb
  new_disk b.img 32 "start=2048, size=60000, type=6\n"
  format b.img 2048 60000 16 1
  copy "busybox FAT32 to FAT16" clustwin 'c\rd\rynnnn' a.img 2048 b.img 2048 60000 bb
else
  echo "ok   - busybox mkdosfs is not installed: its volumes are not tried"
fi

# --- parted: primary 0Eh, logical drives 0Ch and 0Eh in a 0Fh extended partition ------------
if command -v parted >/dev/null; then
  truncate -s 120M p.img
  parted -s p.img mklabel msdos mkpart primary fat16 1MiB 33MiB mkpart extended 33MiB 119MiB \
    mkpart logical fat32 34MiB 84MiB mkpart logical fat16 85MiB 117MiB 2>/dev/null
  # part N: the start and size of partition N as "START SIZE"
  part() { sfdisk -d p.img | sed -n "s/^p\.img$1 : start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p"; }
  read -r S1 N1 T1 <<<"$(part 1)"
  read -r S2 N2 T2 <<<"$(part 2)"
  read -r S5 N5 T5 <<<"$(part 5)"
  read -r S6 N6 T6 <<<"$(part 6)"
  expect_eq "parted: the partition types" "e f c e" "$T1 $T2 $T5 $T6"
  format p.img "$S1" "$N1" 16 2
  format p.img "$S5" "$N5" 32 1
  format p.img "$S6" "$N6" 16 2
  fill p.img "$S1" pc 4
  # C: the primary, D: the FAT32 logical drive, E: the FAT16 logical drive
  copy "parted, primary to logical" filetwin 'c\rd\rynnn' p.img "$S1" p.img "$S5" "$N5" pc
  copy "parted, primary to logical" clustwin 'c\re\rynnn' p.img "$S1" p.img "$S6" "$N6" pc
  fill p.img "$S5" pd 5
  copy "parted, logical FAT32 to logical FAT16" filetwin 'd\re\rynnn' p.img "$S5" p.img "$S6" "$N6" pd

  # A second disk whose logical drive has type 04h: after p.img it is G:, behind D: (its
  # primary) and E:, F: (p.img's logical drives)
  truncate -s 40M q.img
  parted -s q.img mklabel msdos mkpart primary fat16 1MiB 9MiB mkpart extended 9MiB 39MiB \
    mkpart logical fat16 10MiB 38MiB 2>/dev/null
  sfdisk -q --part-type q.img 5 4
  read -r Q5 M5 _ <<<"$(sfdisk -d q.img | sed -n 's/^q\.img5 : start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p')"
  format q.img 2048 16384 16 1
  format q.img "$Q5" "$M5" 16 2
  copy "parted, two disks, into a type 04h logical drive" clustwin 'c\rg\rynnnn' p.img "$S1" q.img "$Q5" "$M5" pc
  fill q.img "$Q5" pq 6
  # With q.img first its logical drive is E:, and p.img's FAT16 logical drive G:
  copy "parted, two disks, from a type 04h logical drive" filetwin 'e\rg\rynnnn' q.img "$Q5" p.img "$S6" "$N6" pq
else
  echo "ok   - parted is not installed: its partition tables are not tried"
fi

# --- FAT32 whose root directory starts at cluster 5000, not 2 --------------------------------
new_disk a.img 36 "start=2048, size=68000, type=c\n"
format a.img 2048 68000 32 1
fill a.img 2048 moved 7
python3 - a.img 2048 5000 <<'PY'
# Move the root directory's chain to consecutive clusters from TO, in every FAT, and point
# the boot sector and its backup at it; fsck.fat and mtools accept the result.
import struct, sys
img, start, to = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(img, "r+b") as f:
    base = start * 512
    f.seek(base)
    b = bytearray(f.read(512))
    spc, res, nfats = b[13], struct.unpack_from("<H", b, 14)[0], b[16]
    fsecs, root = struct.unpack_from("<I", b, 36)[0], struct.unpack_from("<I", b, 44)[0]
    data, size = res + nfats * fsecs, spc * 512
    fats = []
    for i in range(nfats):
        f.seek(base + (res + i * fsecs) * 512)
        fats.append(bytearray(f.read(fsecs * 512)))
    link = lambda c: struct.unpack_from("<I", fats[0], 4 * c)[0] & 0x0FFFFFFF
    chain = [root]
    while link(chain[-1]) < 0x0FFFFFF8:
        chain.append(link(chain[-1]))
    new = list(range(to, to + len(chain)))
    assert all(link(c) == 0 for c in new)
    for old, c in zip(chain, new):
        f.seek(base + (data + (old - 2) * spc) * 512)
        sector = f.read(size)
        f.seek(base + (data + (c - 2) * spc) * 512)
        f.write(sector)
    for fat in fats:
        for old in chain:
            struct.pack_into("<I", fat, 4 * old, 0)
        for i, c in enumerate(new):
            struct.pack_into("<I", fat, 4 * c, new[i + 1] if i + 1 < len(new) else 0x0FFFFFFF)
    for i, fat in enumerate(fats):
        f.seek(base + (res + i * fsecs) * 512)
        f.write(fat)
    struct.pack_into("<I", b, 44, new[0])
    for at in (0, struct.unpack_from("<H", b, 50)[0] or None):
        if at is not None:
            f.seek(base + at * 512)
            f.write(b)
PY
check "moved root: the source passes fsck.fat" fsck_clean a.img 2048 68000
new_disk b.img 32 "start=2048, size=60000, type=6\n"
format b.img 2048 60000 16 1
for prog in filetwin clustwin; do
  copy "FAT32 root at cluster 5000 to FAT16" $prog 'c\rd\rynnnn' a.img 2048 b.img 2048 60000 moved
done

# --- A destination partition laid out but never formatted: refused before any write -------
new_disk b.img 32 "start=2048, size=60000, type=6\n"
cp b.img b.before
run_copier filetwin out 'c\rd\rynnnn' --disk a.img --disk b.img
expect_eq "unformatted destination: the refusal right after the confirmation" \
  "Press \"Y\" now to accept, any other key to abort -> Y
Drive D: holds no FAT volume: its boot sector is blank." "$(sed -n '/^Press "Y"/,$p' out)"
check "unformatted destination: disk unchanged" cmp -s b.img b.before

finish
