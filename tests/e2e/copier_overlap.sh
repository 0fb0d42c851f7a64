#!/usr/bin/env bash
# Both copiers refuse a pair whose volumes share sectors, and a destination that covers a
# partition sector of its disk, or shares sectors with another volume or partition, right
# after the confirmation and before anything is written: partition tables from other tools
# can describe such volumes, and copying into one would destroy the source, the other
# volume or the partition tables.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"

# entry IMG LBA SLOT TYPE START COUNT: partition entry SLOT (0-3) of the partition sector at
# LBA, written as a hand-made table would have it (no CHS values), with the boot signature
entry() {
  python3 - "$@" <<'PY'
import struct, sys
img, lba, slot, ptype, start, count = sys.argv[1], *map(lambda v: int(v, 0), sys.argv[2:])
with open(img, "r+b") as f:
    f.seek(lba * 512 + 0x1BE + slot * 16)
    f.write(struct.pack("<BBBBBBBBII", 0, 0, 0, 0, ptype, 0, 0, 0, start, count))
    f.seek(lba * 512 + 510)
    f.write(b"\x55\xaa")
PY
}

# refused NAME KEYS MESSAGE: each copier, run on disk.img with KEYS, refuses with MESSAGE
refused() {
  local prog
  for prog in clustwin filetwin; do
    cp disk.img disk.before
    run_copier $prog out "$2yyyyy" --disk disk.img
    expect_eq "$1, $prog: exit status" 0 "$RC"
    expect_eq "$1, $prog: the refusal right after the confirmation" \
      "Press \"Y\" now to accept, any other key to abort -> Y
$3" "$(sed -n '/^Press "Y"/,$p' out)"
    check "$1, $prog: disk unchanged" cmp -s disk.img disk.before
  done
}

new() { rm -f disk.img; truncate -s 32M disk.img; }

# A partition entry given twice: C: and D: are one volume.
new
entry disk.img 0 0 6 2048 8192
entry disk.img 0 1 6 2048 8192
format disk.img 2048 8192 16 1
refused "an entry given twice" 'c\rd\r' "Drives C: and D: overlap on Int13 drive \$80 (sectors 2048 to 10239)."

# A second partition starting inside the first.
new
entry disk.img 0 0 6 2048 16384
entry disk.img 0 1 6 10240 8192
format disk.img 2048 16384 16 1
format disk.img 10240 8192 16 1
refused "a partition inside another, into it" 'c\rd\r' \
  "Drives C: and D: overlap on Int13 drive \$80 (sectors 10240 to 18431)."
refused "a partition inside another, out of it" 'd\rc\r' \
  "Drives D: and C: overlap on Int13 drive \$80 (sectors 10240 to 18431)."

# A logical drive (E:, sectors 12288 to 20479) reaching into a primary (D:, from 16384).
new
entry disk.img 0 0 6 2048 8192
entry disk.img 0 1 5 10240 20480
entry disk.img 0 2 6 16384 8192
entry disk.img 10240 0 6 2048 8192
format disk.img 2048 8192 16 1
format disk.img 12288 8192 16 1
format disk.img 16384 8192 16 1
refused "a logical drive reaching into a primary" 'e\rd\r' \
  "Drives E: and D: overlap on Int13 drive \$80 (sectors 16384 to 20479)."

# A destination D: (sectors 10240 to 26623) that holds a third drive E:, or a partition of
# another file system, though it shares nothing with the source C:.
new
entry disk.img 0 0 6 2048 8192
entry disk.img 0 1 6 10240 16384
entry disk.img 0 2 6 18432 8192
format disk.img 2048 8192 16 1
format disk.img 10240 16384 16 1
format disk.img 18432 8192 16 1
refused "a destination over a third drive" 'c\rd\r' \
  "Drives D: and E: overlap on Int13 drive \$80 (sectors 18432 to 26623)."
entry disk.img 0 2 0x83 18432 8192
refused "a destination over a partition of another kind" 'c\rd\r' \
  "Drive D: overlaps a partition of type 83h (sectors 18432 to 26623)."

# A primary D: that covers the extended boot record at 14336, though it shares nothing
# with C: or with the logical drive E: behind the record.
new
entry disk.img 0 0 6 2048 8192
entry disk.img 0 1 6 10240 8192
entry disk.img 0 2 5 14336 16384
entry disk.img 14336 0 6 4096 8192
format disk.img 2048 8192 16 1
format disk.img 10240 8192 16 1
format disk.img 18432 8192 16 1
refused "a destination over an extended boot record" 'c\rd\r' \
  "Drive D: covers the partition sector at sector 14336 of Int13 drive \$80."
# Only the partition entry reaches the record; the volume in it is smaller.
format disk.img 10240 6144 16 1
refused "a partition over an extended boot record" 'c\rd\r' \
  "Drive D: covers the partition sector at sector 14336 of Int13 drive \$80."

finish
