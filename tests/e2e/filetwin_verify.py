#!/usr/bin/env python3
"""Independent checks of a file-by-file copy between two FAT volumes in disk images.

  filetwin_verify.py copy SRC START DST START [PATH]...
      The destination holds the source's tree: every directory's live entries, in order,
      byte-identical except their first cluster, no deleted entries; every directory and
      file in consecutive clusters handed out from cluster 2 in walk order (the directory
      chains first, depth-first, then the file chains); every file's data identical; the
      FAT free after the last cluster used but for bad marks, in every copy; a FAT32 root at cluster 2; a
      FAT16 root's slots after the entries empty. Prints the number of clusters used. The
      data of the files named (as /DIR/NAME.EXT) is not compared.
  filetwin_verify.py lba IMG START CLUSTER            prints a cluster's first absolute sector
  filetwin_verify.py outside-same BEFORE AFTER START COUNT [CODE]
      the images agree outside sectors START..START+COUNT-1 (with CODE, sector 0's bytes
      0-445 and 510-511 may differ)
  filetwin_verify.py fat IMG START CLUSTER [VALUE]   prints (or sets, in every FAT) an entry
  filetwin_verify.py entry IMG START PATH            prints a directory entry's first cluster
  filetwin_verify.py set-entry IMG START PATH OFFSET HEXBYTES   patches a directory entry
  filetwin_verify.py chain IMG START PATH             prints a file's cluster chain
  filetwin_verify.py bigfile IMG START NAME SIZE      adds a root file of SIZE bytes in the
      first free clusters, holding "HEAD" at its start and "TAIL" at its end, zeros between
  filetwin_verify.py ends IMG START NAME              prints the first and last 4 bytes of a file
  filetwin_verify.py fragment IMG START PATH          moves a file's second cluster to the
      highest free cluster, so that its chain is no longer consecutive
"""
import struct
import sys

SECTOR = 512


class Volume:
    def __init__(self, path, start, write=False):
        self.f = open(path, "r+b" if write else "rb")
        self.base = int(start) * SECTOR
        b = self.read(0, 1)
        self.spc = b[13]
        self.reserved = struct.unpack_from("<H", b, 14)[0]
        self.nfats = b[16]
        self.root_entries = struct.unpack_from("<H", b, 17)[0]
        total = struct.unpack_from("<H", b, 19)[0] or struct.unpack_from("<I", b, 32)[0]
        fat16 = struct.unpack_from("<H", b, 22)[0]
        self.fat32 = fat16 == 0
        self.fatsecs = struct.unpack_from("<I", b, 36)[0] if self.fat32 else fat16
        self.root_secs = (self.root_entries * 32 + SECTOR - 1) // SECTOR
        self.root_sec = self.reserved + self.nfats * self.fatsecs
        self.data_sec = self.root_sec + (0 if self.fat32 else self.root_secs)
        self.root_cluster = struct.unpack_from("<I", b, 44)[0] if self.fat32 else 0
        self.max_cluster = (total - self.data_sec) // self.spc + 1
        self.cbytes = self.spc * SECTOR
        self.fat = bytearray(self.read(self.reserved, self.fatsecs))

    def read(self, sector, count):
        self.f.seek(self.base + sector * SECTOR)
        return self.f.read(count * SECTOR)

    def write(self, sector, data):
        self.f.seek(self.base + sector * SECTOR)
        self.f.write(data)

    def entry(self, n):
        if self.fat32:
            return struct.unpack_from("<I", self.fat, n * 4)[0] & 0x0FFFFFFF
        return struct.unpack_from("<H", self.fat, n * 2)[0]

    def set_entry(self, n, v):
        if self.fat32:
            struct.pack_into("<I", self.fat, n * 4, v)
        else:
            struct.pack_into("<H", self.fat, n * 2, v)
        for k in range(self.nfats):
            self.write(self.reserved + k * self.fatsecs, bytes(self.fat))

    def eoc(self, v):
        return v >= (0x0FFFFFF8 if self.fat32 else 0xFFF8)

    def chain(self, first, limit=None):
        out, seen, c = [], set(), first
        while 2 <= c <= self.max_cluster and c not in seen:
            out.append(c)
            seen.add(c)
            if limit is not None and len(out) >= limit:
                break
            c = self.entry(c)
        return out

    def cluster(self, c):
        return self.read(self.data_sec + (c - 2) * self.spc, self.spc)

    def dir_bytes(self, first):
        if first == 0 and not self.fat32:
            return self.read(self.root_sec, self.root_secs)
        return b"".join(self.cluster(c) for c in self.chain(first))

    def live(self, first):
        """(live entries before the first end entry, all slots up to the end)."""
        data = self.dir_bytes(first)
        out = []
        for i in range(0, len(data), 32):
            e = data[i:i + 32]
            if e[0] == 0:
                break
            if e[0] != 0xE5:
                out.append(e)
        return out, data

    def file_data(self, first, size):
        need = (size + self.cbytes - 1) // self.cbytes
        cl = self.chain(first, need)
        return b"".join(self.cluster(c) for c in cl)[:size]


def first_of(e):
    return struct.unpack_from("<H", e, 20)[0] << 16 | struct.unpack_from("<H", e, 26)[0]


def kind(e):
    return e[11] & 0x18


def size_of(e):
    return struct.unpack_from("<I", e, 28)[0]


def masked(e):
    b = bytearray(e)
    b[20:22] = b"\0\0"
    b[26:28] = b"\0\0"
    return bytes(b)


def name_of(e):
    n = e[0:8].decode("latin-1").rstrip()
    x = e[8:11].decode("latin-1").rstrip()
    return n + ("." + x if x else "")


class Fail(Exception):
    pass


def check_copy(src, dst, skip=()):
    epc = dst.spc * 16
    state = {"next": 2}

    def consecutive(first, n, what):
        if first != state["next"]:
            raise Fail("%s starts at cluster %d, expected %d" % (what, first, state["next"]))
        cl = dst.chain(first)
        if cl != list(range(first, first + n)) or not dst.eoc(dst.entry(first + n - 1)):
            raise Fail("%s: chain %s..., expected %d consecutive clusters from %d ending in "
                       "an end mark" % (what, cl[:8], n, first))
        state["next"] += n

    # The directory walk: compares entries and checks the directory chains.
    def walk_dirs(scl, dcl, depth, path, parent):
        sl, _ = src.live(scl)
        if depth > 0 or dst.fat32:
            consecutive(dcl, max(1, (len(sl) + epc - 1) // epc), "directory " + path)
        dl, ddata = dst.live(dcl)
        if len(dl) != len(sl):
            raise Fail("%s: %d live entries on the destination, %d on the source"
                       % (path, len(dl), len(sl)))
        if any(ddata[i] == 0xE5 for i in range(0, len(dl) * 32, 32)):
            raise Fail("%s: deleted entries on the destination" % path)
        if dcl == 0 and not dst.fat32 and any(ddata[len(dl) * 32:]):
            raise Fail("root slots after the entries are not empty")
        if (dst.fat32 or depth > 0) and len(ddata) > len(dl) * 32 and any(ddata[len(dl) * 32:]):
            raise Fail("%s: stale bytes after the entries" % path)
        subs = []
        for j, (s, d) in enumerate(zip(sl, dl)):
            if masked(s) != masked(d):
                raise Fail("%s: entry %d differs: %s / %s" % (path, j, s.hex(), d.hex()))
            k = kind(s)
            if k == 0 and size_of(s) == 0 and first_of(d) != 0:
                raise Fail("%s/%s: empty file with a cluster" % (path, name_of(s)))
            if k == 0x10 and depth > 0 and j < 2:
                want = dcl if j == 0 else (parent if depth > 1 else 0)
                if first_of(d) != want:
                    raise Fail("%s: '%s' names %d, expected %d" % (path, name_of(s), first_of(d), want))
            elif k == 0x10:
                subs.append((first_of(s), j, path + "/" + name_of(s)))
        for scl2, j, p in subs:
            walk_dirs(scl2, first_of(dl[j]), depth + 1, p, dcl)

    # The file walk: file chains in entry order, subdirectories as they come.
    def walk_files(scl, dcl, depth, path):
        sl, _ = src.live(scl)
        dl, _ = dst.live(dcl)
        for j, (s, d) in enumerate(zip(sl, dl)):
            k = kind(s)
            if k == 0 and size_of(s) > 0:
                n = (size_of(s) + dst.cbytes - 1) // dst.cbytes
                consecutive(first_of(d), n, "file %s/%s" % (path, name_of(s)))
                if path + "/" + name_of(s) in skip:
                    pass
                elif src.file_data(first_of(s), size_of(s)) != dst.file_data(first_of(d), size_of(s)):
                    raise Fail("file %s/%s: data differs" % (path, name_of(s)))
            elif k == 0x10 and (j > 1 or depth == 0):
                walk_files(first_of(s), first_of(d), depth + 1, path + "/" + name_of(s))

    droot = dst.root_cluster if dst.fat32 else 0
    if dst.fat32 and droot != 2:
        raise Fail("FAT32 root cluster is %d, not 2" % droot)
    walk_dirs(src.root_cluster if src.fat32 else 0, droot, 0, "", 0)
    walk_files(src.root_cluster if src.fat32 else 0, droot, 0, "")
    # Past the last cluster used every entry is free, but for the destination's bad marks.
    width = 4 if dst.fat32 else 2
    rest = dst.fat[state["next"] * width:(dst.max_cluster + 1) * width]
    if rest.count(0) != len(rest):
        bad = 0x0FFFFFF7 if dst.fat32 else 0xFFF7
        for c in range(state["next"], dst.max_cluster + 1):
            if dst.entry(c) not in (0, bad):
                raise Fail("FAT entry %d past the last cluster used is %x, not free" % (c, dst.entry(c)))
    for k in range(1, dst.nfats):
        if dst.read(dst.reserved + k * dst.fatsecs, dst.fatsecs) != bytes(dst.fat):
            raise Fail("FAT copy %d differs from the first" % (k + 1))
    return state["next"] - 2


def find(vol, path):
    """The directory entry at PATH (names as NAME.EXT, separated by /)."""
    cl = vol.root_cluster if vol.fat32 else 0
    entry = None
    for part in [p for p in path.split("/") if p]:
        entries, _ = vol.live(cl)
        match = [e for e in entries if kind(e) != 0x08 and name_of(e).upper() == part.upper()]
        if not match:
            raise Fail("no entry %s" % path)
        entry = match[0]
        cl = first_of(entry)
    return entry


def find_slot(vol, path):
    """(sector, byte offset) of the directory entry at PATH."""
    parts = [p for p in path.split("/") if p]
    cl = vol.root_cluster if vol.fat32 else 0
    for n, part in enumerate(parts):
        if cl == 0 and not vol.fat32:
            sectors = list(range(vol.root_sec, vol.root_sec + vol.root_secs))
        else:
            sectors = [vol.data_sec + (c - 2) * vol.spc + k for c in vol.chain(cl) for k in range(vol.spc)]
        hit = None
        for s in sectors:
            b = vol.read(s, 1)
            for i in range(0, SECTOR, 32):
                e = b[i:i + 32]
                if e[0] not in (0, 0xE5) and kind(e) != 0x08 and name_of(e).upper() == part.upper():
                    hit = (s, i, e)
                    break
            if hit:
                break
        if not hit:
            raise Fail("no entry %s" % path)
        if n == len(parts) - 1:
            return hit[0], hit[1]
        cl = first_of(hit[2])


def main(argv):
    cmd = argv[1]
    try:
        if cmd == "copy":
            print(check_copy(Volume(argv[2], argv[3]), Volume(argv[4], argv[5]), set(argv[6:])))
        elif cmd == "lba":
            v = Volume(argv[2], argv[3])
            print(int(argv[3]) + v.data_sec + (int(argv[4]) - 2) * v.spc)
        elif cmd == "outside-same":
            lo, hi = int(argv[4]) * SECTOR, (int(argv[4]) + int(argv[5])) * SECTOR
            with open(argv[2], "rb") as a, open(argv[3], "rb") as b:
                a.seek(0, 2)
                b.seek(0, 2)
                if a.tell() != b.tell():
                    raise Fail("sizes differ")
                end = a.tell()
                for first, last in ((0, lo), (hi, end)):
                    a.seek(first)
                    b.seek(first)
                    x, y = bytearray(a.read(last - first)), bytearray(b.read(last - first))
                    if first == 0 and len(argv) > 6:
                        x[0:446] = y[0:446]
                        x[510:512] = y[510:512]
                    if x != y:
                        raise Fail("bytes outside the destination partition changed")
        elif cmd == "fat":
            v = Volume(argv[2], argv[3], write=len(argv) > 5)
            if len(argv) > 5:
                v.set_entry(int(argv[4]), int(argv[5], 0))
            else:
                print("%x" % v.entry(int(argv[4])))
        elif cmd == "entry":
            print(first_of(find(Volume(argv[2], argv[3]), argv[4])))
        elif cmd == "set-entry":
            v = Volume(argv[2], argv[3], write=True)
            s, i = find_slot(v, argv[4])
            b = bytearray(v.read(s, 1))
            patch = bytes.fromhex(argv[6])
            b[i + int(argv[5]):i + int(argv[5]) + len(patch)] = patch
            v.write(s, bytes(b))
        elif cmd == "chain":
            v = Volume(argv[2], argv[3])
            e = find(v, argv[4])
            print(" ".join(str(c) for c in v.chain(first_of(e), (size_of(e) + v.cbytes - 1) // v.cbytes)))
        elif cmd == "bigfile":
            v = Volume(argv[2], argv[3], write=True)
            size = int(argv[5])
            n = (size + v.cbytes - 1) // v.cbytes
            first = next(c for c in range(2, v.max_cluster + 1) if v.entry(c) == 0)
            cl = list(range(first, first + n))
            if any(v.entry(c) for c in cl):
                raise Fail("no room for the file")
            for a, b in zip(cl, cl[1:] + [0x0FFFFFFF]):
                struct.pack_into("<I" if v.fat32 else "<H", v.fat, a * (4 if v.fat32 else 2),
                                 b & (0x0FFFFFFF if v.fat32 else 0xFFFF))
            v.set_entry(cl[-1], 0x0FFFFFFF if v.fat32 else 0xFFFF)
            v.f.seek(v.base + v.data_sec * SECTOR + (first - 2) * v.cbytes)
            v.f.write(b"HEAD")
            v.f.seek(v.base + v.data_sec * SECTOR + (first - 2) * v.cbytes + size - 4)
            v.f.write(b"TAIL")
            root = v.root_cluster if v.fat32 else 0
            sectors = ([v.data_sec + (c - 2) * v.spc + k for c in v.chain(root) for k in range(v.spc)]
                       if v.fat32 else list(range(v.root_sec, v.root_sec + v.root_secs)))
            name = argv[4].upper().split(".")
            e = (name[0].ljust(8) + (name[1] if len(name) > 1 else "").ljust(3)).encode()
            e += bytes([0x20]) + bytes(8) + struct.pack("<H", first >> 16) + bytes(4)
            e += struct.pack("<H", first & 0xFFFF) + struct.pack("<I", size)
            for sec in sectors:
                b = bytearray(v.read(sec, 1))
                free = [i for i in range(0, SECTOR, 32) if b[i] in (0, 0xE5)]
                if free:
                    b[free[0]:free[0] + 32] = e
                    v.write(sec, bytes(b))
                    break
            else:
                raise Fail("no free root slot")
        elif cmd == "ends":
            v = Volume(argv[2], argv[3])
            e = find(v, argv[4])
            cl = v.chain(first_of(e), (size_of(e) + v.cbytes - 1) // v.cbytes)
            if cl != list(range(cl[0], cl[0] + len(cl))):
                raise Fail("not consecutive")
            v.f.seek(v.base + v.data_sec * SECTOR + (cl[0] - 2) * v.cbytes)
            head = v.f.read(4)
            v.f.seek(v.base + v.data_sec * SECTOR + (cl[0] - 2) * v.cbytes + size_of(e) - 4)
            print(head.decode("latin-1") + " " + v.f.read(4).decode("latin-1") + " " + str(size_of(e)))
        elif cmd == "fragment":
            v = Volume(argv[2], argv[3], write=True)
            e = find(v, argv[4])
            cl = v.chain(first_of(e))
            if len(cl) < 3:
                raise Fail("%s has fewer than 3 clusters" % argv[4])
            free = max(c for c in range(2, v.max_cluster + 1) if v.entry(c) == 0)
            v.write(v.data_sec + (free - 2) * v.spc, v.cluster(cl[1]))
            struct.pack_into("<I" if v.fat32 else "<H", v.fat, free * (4 if v.fat32 else 2),
                             cl[2])
            struct.pack_into("<I" if v.fat32 else "<H", v.fat, cl[1] * (4 if v.fat32 else 2), 0)
            v.set_entry(cl[0], free)
        else:
            raise Fail("unknown command " + cmd)
    except Fail as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
