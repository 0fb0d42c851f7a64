#!/usr/bin/env python3
"""Reads and edits FAT volumes inside disk images for the copier tests.

  fatcheck.py same-clusters SRC START DST START
      every cluster that both volumes have holds the same FAT meaning (free, bad, end of
      chain, link to the same cluster) on the destination as on the source; the two FATs
      of the destination agree; the destination's root directory holds the source's
      entries. A FAT32 source's root chain is free on a FAT16 destination; a FAT16
      source's root chain lies at cluster 65536 on a FAT32 destination.
  fatcheck.py get IMG START CLUSTER [FAT]   prints the entry (hex) of FAT 1 (or 2)
  fatcheck.py set IMG START CLUSTER VALUE   sets the entry in every FAT
  fatcheck.py field IMG START NAME          prints a layout value (see Volume)
  fatcheck.py move-root IMG START CLUSTER   moves a FAT32 root of one cluster to CLUSTER
  fatcheck.py outside-same BEFORE AFTER START COUNT [CODE]
      the two images are identical outside sectors START..START+COUNT-1, except that with
      CODE given sector 0's bytes 0-445 and 510-511 may differ
"""
import struct
import sys

SECTOR = 512


class Volume:
    def __init__(self, path, start):
        self.path = path
        self.base = int(start) * SECTOR
        with open(path, "rb") as f:
            f.seek(self.base)
            b = f.read(SECTOR)
        self.boot = b
        self.spc = b[13]
        self.reserved = struct.unpack_from("<H", b, 14)[0]
        self.fats = b[16]
        self.root_entries = struct.unpack_from("<H", b, 17)[0]
        total16 = struct.unpack_from("<H", b, 19)[0]
        fat16 = struct.unpack_from("<H", b, 22)[0]
        self.total = total16 or struct.unpack_from("<I", b, 32)[0]
        self.fat_secs = fat16 or struct.unpack_from("<I", b, 36)[0]
        self.root_secs = (self.root_entries * 32 + SECTOR - 1) // SECTOR
        self.first_data = self.reserved + self.fats * self.fat_secs + self.root_secs
        self.clusters = (self.total - self.first_data) // self.spc
        self.max_cluster = self.clusters + 1
        if fat16 == 0:
            self.bits = 32
        else:
            self.bits = 12 if self.clusters < 4085 else 16
        self.root_cluster = struct.unpack_from("<I", b, 44)[0] if self.bits == 32 else 0
        self.fsinfo = struct.unpack_from("<H", b, 48)[0] if self.bits == 32 else 0
        self.backup = struct.unpack_from("<H", b, 50)[0] if self.bits == 32 else 0
        self.root_dir_sec = self.reserved + self.fats * self.fat_secs

    def read(self, sector, count=1):
        with open(self.path, "rb") as f:
            f.seek(self.base + sector * SECTOR)
            return f.read(count * SECTOR)

    def fat(self, n=0):
        return self.read(self.reserved + n * self.fat_secs, self.fat_secs)

    def entry(self, fat, c):
        if self.bits == 32:  # 28-bit: the top four bits are no part of the entry
            return struct.unpack_from("<I", fat, c * 4)[0] & 0x0FFFFFFF
        if self.bits == 16:
            return struct.unpack_from("<H", fat, c * 2)[0]
        v = struct.unpack_from("<I", fat[(c // 2) * 3:(c // 2) * 3 + 3] + b"\0")[0]
        return (v >> 12 if c & 1 else v) & 0xFFF

    def meaning(self, e):
        if e == 0:
            return "free"
        bad = {12: 0xFF7, 16: 0xFFF7, 32: 0x0FFFFFF7}[self.bits]
        end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]
        if e == bad:
            return "bad"
        if e >= end:
            return "end"
        return e

    def chain(self, fat, first):
        out = []
        c = first
        while isinstance(c, int) and 2 <= c <= self.max_cluster and len(out) <= self.max_cluster:
            out.append(c)
            c = self.meaning(self.entry(fat, c))
        return out

    def root_dir(self):
        if self.bits != 32:
            return self.read(self.root_dir_sec, self.root_secs)
        data = b""
        for c in self.chain(self.fat(), self.root_cluster):
            data += self.read(self.first_data + (c - 2) * self.spc, self.spc)
        return data


def live_entries(d):
    out = []
    for i in range(0, len(d), 32):
        if d[i] == 0:
            break
        if d[i] != 0xE5:
            out.append(d[i:i + 32])
    return out


def same_clusters(src, dst):
    problems = []
    sfat = src.fat()
    dfats = [dst.fat(n) for n in range(dst.fats)]
    for n in range(1, dst.fats):
        if dfats[n] != dfats[0]:
            problems.append("the destination's FAT %d differs from FAT 1" % (n + 1))
    dfat = dfats[0]
    moved = set()
    if src.bits == 32 and dst.bits != 32:
        moved = set(src.chain(sfat, src.root_cluster))
    top = min(src.max_cluster, dst.max_cluster)
    for c in range(2, top + 1):
        want = "free" if c in moved else src.meaning(src.entry(sfat, c))
        got = dst.meaning(dst.entry(dfat, c))
        if want != got:
            problems.append("cluster %d: source %r, destination %r" % (c, want, got))
            if len(problems) > 10:
                break
    if src.bits != 32 and dst.bits == 32:
        if dst.root_cluster != 65536:
            problems.append("destination root cluster %d, not 65536" % dst.root_cluster)
        n = max(1, (src.root_secs + dst.spc - 1) // dst.spc)
        got = dst.chain(dfat, 65536)
        if got != list(range(65536, 65536 + n)):
            problems.append("destination root chain %r" % got[:8])
    if live_entries(src.root_dir()) != live_entries(dst.root_dir()):
        problems.append("the root directory entries differ")
    for p in problems:
        print(p)
    return not problems


def outside_same(before, after, start, count, code):
    lo, hi = int(start) * SECTOR, (int(start) + int(count)) * SECTOR
    with open(before, "rb") as f, open(after, "rb") as g:
        f.seek(0, 2)
        g.seek(0, 2)
        if f.tell() != g.tell():
            print("sizes differ")
            return False
        end = f.tell()
        ranges = [(0, lo), (hi, end)]
        if code:
            ranges = [(446, 510), (512, lo), (hi, end)]
        for a, b in ranges:
            f.seek(a)
            g.seek(a)
            pos = a
            while pos < b:
                n = min(1 << 20, b - pos)
                x, y = f.read(n), g.read(n)
                if x != y:
                    i = next(i for i in range(n) if x[i] != y[i])
                    print("images differ outside the partition at byte %d" % (pos + i))
                    return False
                pos += n
    return True


def main(argv):
    cmd = argv[1]
    if cmd == "same-clusters":
        return 0 if same_clusters(Volume(argv[2], argv[3]), Volume(argv[4], argv[5])) else 1
    if cmd == "get":
        v = Volume(argv[2], argv[3])
        print("%X" % v.entry(v.fat(int(argv[5]) - 1 if len(argv) > 5 else 0), int(argv[4])))
        return 0
    if cmd == "set":
        v = Volume(argv[2], argv[3])
        c, value = int(argv[4]), int(argv[5], 0)
        assert v.bits in (16, 32)
        width = v.bits // 8
        with open(v.path, "r+b") as f:
            for n in range(v.fats):
                f.seek(v.base + (v.reserved + n * v.fat_secs) * SECTOR + c * width)
                f.write(value.to_bytes(width, "little"))
        return 0
    if cmd == "field":
        print(getattr(Volume(argv[2], argv[3]), argv[4]))
        return 0
    if cmd == "move-root":
        v = Volume(argv[2], argv[3])
        to = int(argv[4])
        fat = v.fat()
        assert v.bits == 32 and v.meaning(v.entry(fat, v.root_cluster)) == "end"
        assert v.entry(fat, to) == 0
        data = v.read(v.first_data + (v.root_cluster - 2) * v.spc, v.spc)
        with open(v.path, "r+b") as f:
            f.seek(v.base + (v.first_data + (to - 2) * v.spc) * SECTOR)
            f.write(data)
            for n in range(v.fats):
                at = v.base + (v.reserved + n * v.fat_secs) * SECTOR
                f.seek(at + 4 * v.root_cluster)
                f.write((0).to_bytes(4, "little"))
                f.seek(at + 4 * to)
                f.write((0x0FFFFFFF).to_bytes(4, "little"))
            for boot in sorted({0, v.backup}):  # the boot sector and its backup
                f.seek(v.base + boot * SECTOR + 44)
                f.write(to.to_bytes(4, "little"))
        return 0
    if cmd == "outside-same":
        code = len(argv) > 6
        return 0 if outside_same(argv[2], argv[3], argv[4], argv[5], code) else 1
    print("unknown command", cmd)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
