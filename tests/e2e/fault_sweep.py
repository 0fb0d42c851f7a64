#!/usr/bin/env python3
"""The fault sweep: each copier on FAT16 to FAT32 and back, the two volumes on separate
disks and on one disk, with a failing read, then a failing write, at one sector of every
class the run touches (partition sectors, boot sectors, FSInfo, each FAT, the root,
directory clusters, data clusters, the destination's last sector).

Every run must end in one of three ways: exit status 3 (the failure reported); exit 0
with the destination untouched (refused before writing); exit 0 with the destination
exactly as a run without the fault leaves it (the sector was not needed). In every run
the source stays byte-identical, nothing outside the destination volume changes except
the partition sector code the user asked for, every directory of the destination holds
only names of the same source directory, and every sector of a destination file holds
that file's bytes at that place or zeros.

usage: fault_sweep.py BIN_DIR WORK_DIR
"""
import concurrent.futures
import os
import struct
import subprocess
import sys

SECTOR = 512
START = 63
FAT16_SECTORS = 4400   # 4300 clusters of 1 sector: FAT16
FAT32_SECTORS = 67400  # 66300 clusters: FAT32, room for a FAT16 root at cluster 65536
CLOCK = "10:00:00.00"


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


# ---- Building the disks with the field's tools ----

def make_tree(d):
    """A small tree; each sector of each file starts with its path and sector number."""
    files = {"ALPHA.BIN": 3000, "EMPTY.DAT": 0, "Long name file.text": 700,
             "SUB/BETA.BIN": 1200, "SUB/DEEP/GAMMA.BIN": 1800}
    os.makedirs(os.path.join(d, "SUB", "DEEP"), exist_ok=True)
    for name, size in files.items():
        data = bytearray()
        k = 0
        while len(data) < size:
            tag = ("%s#%d;" % (name, k)).encode()
            data += (tag * (SECTOR // len(tag) + 1))[:SECTOR]
            k += 1
        with open(os.path.join(d, name), "wb") as f:
            f.write(bytes(data[:size]))
    run(["find", d, "-exec", "touch", "-d", "2020-01-02 03:04:05", "{}", "+"])


def partition(img, parts):
    text = "label: dos\n" + "".join("start=%d, size=%d, type=%s\n" % p for p in parts)
    subprocess.run(["sfdisk", "-q", img], input=text.encode(), check=True,
                   stdout=subprocess.DEVNULL)


def volume(img, start, sectors, bits, serial, tree=None):
    run(["mkfs.fat", "-F", str(bits), "-s", "1", "-i", serial, "-n", "VOL%d" % bits,
         "--offset", str(start), "-h", str(start), img, str(sectors // 2)])
    if tree:
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        names = [os.path.join(tree, n) for n in sorted(os.listdir(tree))]
        run(["mcopy", "-s", "-m", "-i", "%s@@%d" % (img, start * SECTOR)] + names + ["::/"],
            env=env)


# ---- Disk images as the blocks that hold data ----

BLOCK = 65536
ZERO_BLOCK = bytes(BLOCK)


class Image:
    """A disk image held as its blocks that are not all zeros (the images are mostly
    empty: reading and comparing only what holds data keeps each run short)."""

    def __init__(self, path):
        self.blocks = {}
        with open(path, "rb") as f:
            fd = f.fileno()
            self.size = os.fstat(fd).st_size
            at = 0
            while at < self.size:
                try:
                    data = os.lseek(fd, at, os.SEEK_DATA)
                except OSError:
                    break
                hole = os.lseek(fd, data, os.SEEK_HOLE)
                b = data // BLOCK * BLOCK
                while b < hole:
                    f.seek(b)
                    chunk = f.read(BLOCK)
                    if chunk.count(0) != len(chunk):
                        self.blocks[b] = chunk + bytes(BLOCK - len(chunk))
                    b += BLOCK
                at = b

    def read(self, at, n):
        out = bytearray()
        while n > 0:
            b = at // BLOCK * BLOCK
            part = min(n, b + BLOCK - at)
            out += self.blocks.get(b, ZERO_BLOCK)[at - b:at - b + part]
            at += part
            n -= part
        return bytes(out)

    def write(self, path):
        with open(path, "wb") as f:
            f.truncate(self.size)
            for b, chunk in self.blocks.items():
                f.seek(b)
                f.write(chunk[:max(0, min(BLOCK, self.size - b))])

    def changed_sectors(self, other):
        """The sectors in which the two images differ."""
        out = []
        for b in sorted(set(self.blocks) | set(other.blocks)):
            mine, theirs = self.blocks.get(b, ZERO_BLOCK), other.blocks.get(b, ZERO_BLOCK)
            if mine != theirs:
                out += [(b + k) // SECTOR for k in range(0, BLOCK, SECTOR)
                        if mine[k:k + SECTOR] != theirs[k:k + SECTOR]]
        return out


# ---- Reading a volume (robust against whatever a failed run left) ----

class Vol:
    def __init__(self, disk, start):
        self.disk, self.start = disk, start
        b = self.sec(0)
        self.spc = b[13] or 1
        self.reserved = struct.unpack_from("<H", b, 14)[0]
        self.fats = b[16]
        root_entries = struct.unpack_from("<H", b, 17)[0]
        fat16 = struct.unpack_from("<H", b, 22)[0]
        self.total = struct.unpack_from("<H", b, 19)[0] or struct.unpack_from("<I", b, 32)[0]
        self.fat_secs = fat16 or struct.unpack_from("<I", b, 36)[0]
        self.bits = 16 if fat16 else 32
        self.root_sec = self.reserved + self.fats * self.fat_secs
        self.root_secs = root_entries * 32 // SECTOR
        self.base = self.root_sec + self.root_secs - 2 * self.spc
        self.max_cluster = (self.total - self.root_sec - self.root_secs) // self.spc + 1
        self.root_cluster = struct.unpack_from("<I", b, 44)[0] if self.bits == 32 else 0
        self.fsinfo = struct.unpack_from("<H", b, 48)[0] if self.bits == 32 else 0
        self.backup = struct.unpack_from("<H", b, 50)[0] if self.bits == 32 else 0

    def sec(self, n):
        return self.disk.read((self.start + n) * SECTOR, SECTOR)

    def entry(self, c):
        per = SECTOR * 8 // self.bits
        s = self.sec(self.reserved + c // per)
        if self.bits == 16:
            return struct.unpack_from("<H", s, (c % per) * 2)[0]
        return struct.unpack_from("<I", s, (c % per) * 4)[0] & 0x0FFFFFFF

    def chain(self, c):
        out = []
        while 2 <= c <= self.max_cluster and c not in out and len(out) <= self.max_cluster:
            out.append(c)
            c = self.entry(c)
        return out

    def cluster_secs(self, chain):
        return [self.base + c * self.spc + k for c in chain for k in range(self.spc)]

    def entries(self, secs):
        for s in secs:
            data = self.sec(s)
            for e in range(0, SECTOR, 32):
                d = data[e:e + 32]
                if d[0] == 0:
                    return
                if d[0] == 0xE5 or d[11] == 0x0F or d[0:1] == b"." or d[11] & 0x08:
                    continue
                first = struct.unpack_from("<H", d, 26)[0]
                if self.bits == 32:
                    first |= struct.unpack_from("<H", d, 20)[0] << 16
                yield d[0:11], d[11], first, struct.unpack_from("<I", d, 28)[0]

    def root_secs_list(self):
        if self.bits == 32:
            return self.cluster_secs(self.chain(self.root_cluster))
        return list(range(self.root_sec, self.root_sec + self.root_secs))

    def walk(self):
        """{path: (is_dir, first cluster, size)} of every entry reachable from the root."""
        found = {}
        todo = [(b"", self.root_secs_list(), 0)]
        while todo:
            path, secs, depth = todo.pop()
            for name, attr, first, size in self.entries(secs):
                p = path + b"/" + name
                found[p] = (bool(attr & 0x10), first, size)
                if attr & 0x10 and depth < 8:
                    todo.append((p, self.cluster_secs(self.chain(first)), depth + 1))
        return found

    def file_sectors(self, first, size):
        n = (size + SECTOR - 1) // SECTOR
        return self.cluster_secs(self.chain(first))[:n]


def destination_sound(src, dst, before):
    """'' when every destination directory holds only names of its source directory and
    every destination file sector holds the source file's bytes there, zeros, or what the
    destination held there before the run (a transfer that failed)."""
    want = src.walk()
    got = dst.walk()
    for path, (is_dir, first, size) in got.items():
        if path not in want or want[path][0] != is_dir:
            return "the destination holds %r, which its source directory does not" % path
        if is_dir:
            continue
        s_is_dir, s_first, s_size = want[path]
        theirs = src.file_sectors(s_first, s_size)
        for k, sec in enumerate(dst.file_sectors(first, size)):
            if k >= len(theirs):
                break
            n = min(SECTOR, size - k * SECTOR)
            mine = dst.sec(sec)[:n]
            if mine != src.sec(theirs[k])[:n] and any(mine) and mine != before.sec(sec)[:n]:
                return "sector %d of %r holds other data" % (k, path)
    return ""


# ---- The cases ----

class Layout:
    """The disks of one case: the source and the destination volume, where they lie."""

    def __init__(self, work, name, src_bits, one_disk, tree):
        self.name = name
        sizes = {16: FAT16_SECTORS, 32: FAT32_SECTORS}
        types = {16: "6", 32: "c"}
        dst_bits = 48 - src_bits
        self.src_sectors, self.dst_sectors = sizes[src_bits], sizes[dst_bits]
        a = os.path.join(work, name + ".a.img")
        total = START + self.src_sectors + (self.dst_sectors if one_disk else 0) + 64
        with open(a, "wb") as f:
            f.truncate(total * SECTOR)
        parts = [(START, self.src_sectors, types[src_bits])]
        self.src_start = START
        if one_disk:
            self.dst_start = START + self.src_sectors
            parts.append((self.dst_start, self.dst_sectors, types[dst_bits]))
        partition(a, parts)
        volume(a, START, self.src_sectors, src_bits, "1111AAAA", tree)
        self.images = [a]
        if one_disk:
            volume(a, self.dst_start, self.dst_sectors, dst_bits, "2222BBBB")
        else:
            b = os.path.join(work, name + ".b.img")
            with open(b, "wb") as f:
                f.truncate((START + self.dst_sectors + 64) * SECTOR)
            partition(b, [(START, self.dst_sectors, types[dst_bits])])
            self.dst_start = START
            volume(b, START, self.dst_sectors, dst_bits, "2222BBBB")
            self.images.append(b)
        self.pristine = [Image(p) for p in self.images]
        self.src_disk, self.dst_disk = 0, len(self.images) - 1

    def src(self, disks):
        return Vol(disks[self.src_disk], self.src_start)

    def dst(self, disks):
        return Vol(disks[self.dst_disk], self.dst_start)


def keys(prog, src_bits):
    # Source C:, destination D:, confirmed; CLUSTWIN: no unused clusters, clear the excess
    # (asked when the destination is larger); then the partition and boot code: yes.
    if prog.startswith("clustwin"):
        return "c\rd\rYn" + ("y" if src_bits == 16 else "") + "yy"
    return "c\rd\rYyy"


def sector_classes(lay, clean):
    """(disk, absolute sector, class) for reads and for writes."""
    reads, writes = [], []
    s, d = lay.src(lay.pristine), lay.dst(clean)
    sd, dd = lay.src_disk, lay.dst_disk

    def volume_classes(v, disk, start, after):
        out = [(disk, 0, "partition sector"), (disk, start, "boot sector")]
        if v.bits == 32:
            out += [(disk, start + v.fsinfo, "FSInfo"), (disk, start + v.backup, "backup boot")]
        for k in range(v.fats):
            first = start + v.reserved + k * v.fat_secs
            out += [(disk, first, "FAT%d first" % (k + 1)),
                    (disk, first + v.fat_secs - 1, "FAT%d last" % (k + 1))]
        out.append((disk, start + v.root_secs_list()[0], "root"))
        tree = after.walk()
        for path, (is_dir, first, size) in sorted(tree.items()):
            secs = after.cluster_secs(after.chain(first))
            if not secs:
                continue
            label = path.decode("ascii", "replace").replace(" ", "")
            if is_dir:
                out.append((disk, start + secs[0], "directory " + label))
            elif size > 2 * SECTOR:
                out += [(disk, start + secs[0], "first data of " + label),
                        (disk, start + secs[-1], "last data of " + label)]
        return out

    reads += volume_classes(s, sd, lay.src_start, s)
    dst_classes = volume_classes(d, dd, lay.dst_start, d)
    dst_classes.append((dd, lay.dst_start + lay.dst_sectors - 1, "destination's last sector"))
    reads += dst_classes
    writes += dst_classes
    # One sector class may name the same sector twice (one disk: the partition sector).
    return list(dict.fromkeys(reads)), list(dict.fromkeys(writes))


# The copiers as the sweep runs them: FILETWIN also without XMS, where its FATs and
# directory clusters are worked on through the disk instead of extended memory.
PROGRAMS = {"clustwin": ["clustwin"], "filetwin": ["filetwin"],
            "filetwin-no-xms": ["filetwin", "--no-xms"]}


def run_case(bin_dir, work, lay, prog, src_bits, fault, tag):
    paths = []
    for i, image in enumerate(lay.pristine):
        p = os.path.join(work, "%s.%d.img" % (tag, i))
        image.write(p)
        paths.append(p)
    exe, *options = PROGRAMS[prog]
    cmd = [os.path.join(bin_dir, exe), "--clock", CLOCK] + options
    for i, p in enumerate(paths):
        spec = p
        if fault and fault[1] == i:
            spec += ",%s=%d" % (fault[0], fault[2])
        cmd += ["--disk", spec]
    r = subprocess.run(cmd, input=keys(prog, src_bits).encode(), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120)
    disks = []
    for p in paths:
        disks.append(Image(p))
        os.remove(p)
    return r.returncode, r.stdout.decode("utf-8", "replace"), disks


def outside_changed(lay, disks):
    """'' when nothing outside the destination volume changed (the partition sector code,
    bytes 0-445 of the destination disk's sector 0, was asked for)."""
    for i, (before, after) in enumerate(zip(lay.pristine, disks)):
        if before.size != after.size:
            return "disk %d changed its size" % i
        for s in before.changed_sectors(after):
            if i == lay.dst_disk and lay.dst_start <= s < lay.dst_start + lay.dst_sectors:
                continue
            if s == 0 and i == lay.dst_disk and \
                    before.read(446, 66) == after.read(446, 66):
                continue
            return "disk %d changed at sector %d, outside the destination volume" % (i, s)
    return ""


def dst_changed(lay, before, after):
    """Whether the destination volume differs between the two disk sets."""
    lo, hi = lay.dst_start, lay.dst_start + lay.dst_sectors
    return any(lo <= s < hi for s in before[lay.dst_disk].changed_sectors(after[lay.dst_disk]))


def check_fault(bin_dir, work, lay, prog, src_bits, clean, fault, name):
    tag = "%s.%s.%s.%d.%d" % (lay.name, prog, fault[0], fault[1], fault[2])
    rc, out, disks = run_case(bin_dir, work, lay, prog, src_bits, fault, tag)
    problems = []
    untouched = not dst_changed(lay, lay.pristine, disks)
    as_clean = not dst_changed(lay, clean, disks)
    outcome = {3: "reported"}.get(rc)
    if rc == 0 and untouched:
        outcome = "refused"
    elif rc == 0 and as_clean:
        outcome = "not needed"
    if outcome is None:
        problems.append("exit status %d with %s destination" %
                        (rc, "a changed" if not untouched else "an untouched"))
    if rc == 3 and "Error!" not in out:
        problems.append("exit status 3 without an Error! line")
    why = outside_changed(lay, disks)
    if why:
        problems.append(why)
    if not untouched:
        why = destination_sound(lay.src(lay.pristine), lay.dst(disks), lay.dst(lay.pristine))
        if why:
            problems.append(why)
    return name, outcome, problems, out


def main():
    bin_dir, work = sys.argv[1], sys.argv[2]
    tree = os.path.join(work, "tree")
    make_tree(tree)
    layouts = [(Layout(work, "16to32-two", 16, False, tree), 16),
               (Layout(work, "32to16-two", 32, False, tree), 32),
               (Layout(work, "16to32-one", 16, True, tree), 16),
               (Layout(work, "32to16-one", 32, True, tree), 32)]
    jobs = []
    failures = 0
    counts = {}
    for lay, bits in layouts:
        for prog in PROGRAMS:
            rc, out, clean = run_case(bin_dir, work, lay, prog, bits, None,
                                      "%s.%s.clean" % (lay.name, prog))
            why = outside_changed(lay, clean) or destination_sound(
                lay.src(lay.pristine), lay.dst(clean), lay.dst(lay.pristine))
            if rc != 0 or why:
                print("FAIL - %s %s without a fault: exit %d %s\n%s" % (prog, lay.name, rc, why, out))
                failures += 1
                continue
            reads, writes = sector_classes(lay, clean)
            for kind, sectors in (("failread", reads), ("failwrite", writes)):
                for disk, lba, what in sectors:
                    name = "%s %s %s at %s (disk %d sector %d)" % (prog, lay.name, kind, what,
                                                                   disk, lba)
                    jobs.append((lay, prog, bits, clean, (kind, disk, lba), name))
    workers = max(1, min(8, (os.cpu_count() or 2) // 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = [pool.submit(check_fault, bin_dir, work, *j) for j in jobs]
        for f in futures:
            name, outcome, problems, out = f.result()
            counts[outcome] = counts.get(outcome, 0) + 1
            if problems:
                failures += 1
                print("FAIL - %s: %s" % (name, "; ".join(problems)))
                print("\n".join("       " + l for l in out.splitlines()[-12:]))
            else:
                print("ok   - %s: %s" % (name, outcome))
    print("%d faults swept: %s" % (len(jobs), ", ".join("%d %s" % (n, k) for k, n in
                                                         sorted(counts.items(), key=str))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
