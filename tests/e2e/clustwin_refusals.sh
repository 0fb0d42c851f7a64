#!/usr/bin/env bash
# CLUSTWIN refuses pairs it cannot copy soundly: right after the confirmation, with one line,
# exit status 0, and both disks left exactly as they were.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"
mkdir small
printf 'A file.\r\n' >small/FILE.TXT
touch -d '2023-03-04 05:06:08' small/FILE.TXT

# vol IMG START SECTORS TYPE BITS SPC [mkfs.fat options]: a partition sector entry was made
# by the caller; this formats the volume and copies the small tree onto it when it can.
vol() {
  local img=$1 start=$2 sectors=$3 bits=$4 spc=$5
  shift 5
  format "$img" "$start" "$sectors" "$bits" "$spc" "$@"
}
one() { blank_disk "$1" $(($3 / 2048 + 4)) "start=2048, size=$3, type=$2\n"; }

# refused NAME "MESSAGE": run C: to D: answering Y, and check the refusal
refused() {
  cp a.img a.before
  cp b.img b.before
  run_copier clustwin out 'c\rd\ryyyyy' --disk a.img --disk b.img
  expect_eq "$1: exit status" 0 "$RC"
  expect_eq "$1: message right after the confirmation" \
    "Press \"Y\" now to accept, any other key to abort -> Y
$2" "$(sed -n '/^Press "Y"/,$p' out)"
  check "$1: source disk unchanged" cmp -s a.img a.before
  check "$1: destination disk unchanged" cmp -s b.img b.before
}

# Source layouts that cannot be worked on.
one a.img 6 20480
mkfs.fat -F 16 -S 1024 -s 1 -i 1234ABCD --offset 1024 a.img 9000 >/dev/null 2>&1
one b.img 6 8192
vol b.img 2048 8192 16 1
refused "1024-byte sectors" "Drive C: has 1024-byte sectors; only 512-byte sectors are supported."

one a.img 6 4000
vol a.img 2048 4000 12 1
one b.img 6 8192
vol b.img 2048 8192 16 1
refused "FAT12 volume in a FAT16 partition" "Drive C: is a FAT16 partition holding a FAT12 volume."

one a.img c 60000
vol a.img 2048 60000 16 1
one b.img c 72000
vol b.img 2048 72000 32 1
refused "FAT16 volume in a FAT32 partition" \
  "Drive C: is a FAT32 partition, but its boot sector has the FAT12/FAT16 form."

# Destination layouts that cannot be worked on.
one a.img 6 8192
vol a.img 2048 8192 16 1
one b.img 6 72000
vol b.img 2048 72000 32 1
refused "FAT32 volume in a FAT16 partition" \
  "Drive D: is a FAT16 partition, but its boot sector describes a FAT32 volume."

blank_disk b.img 12 "start=2048, size=8192, type=6\n"
vol b.img 2048 12288 16 1
refused "volume larger than its partition" "Drive D: has a volume of 12288 sectors in a partition of 8192."

one b.img 6 8192
vol b.img 2048 8192 16 1
truncate -s $(((2048 + 6000) * 512)) b.img
refused "volume beyond the end of its disk" "Drive D: reaches beyond the end of its disk (sector 8191)."

# Pairs that cannot be copied.
one b.img 1 4000
vol b.img 2048 4000 12 1
refused "FAT16 to FAT12" "A FAT12 drive can only be copied to or from another FAT12 drive."

one b.img c 66000
vol b.img 2048 66000 32 1
refused "FAT16 to a FAT32 drive without cluster 65567" \
  "The FAT32 destination ends at cluster $($FATCHECK field b.img 2048 max_cluster); the root needs cluster 65567."

# A smaller destination when the source uses a cluster beyond the destination's end: a file
# written after a large one, which is then deleted.
one a.img 6 12288
vol a.img 2048 12288 16 1
head -c $((9000 * 512)) /dev/zero >filler
mcopy -i "$(mimg a.img 2048)" filler ::/FILLER
mcopy -m -i "$(mimg a.img 2048)" small/FILE.TXT ::/HIGH.TXT
mdel -i "$(mimg a.img 2048)" ::/FILLER
one b.img 6 8192
vol b.img 2048 8192 16 1
refused "smaller destination with used clusters beyond its end" \
  "The destination ends at cluster $($FATCHECK field b.img 2048 max_cluster), but the source uses cluster 9002."

# A source root directory with more entries than the destination's root can hold.
one a.img 6 8192
vol a.img 2048 8192 16 1 -r 512
mkdir many
for i in $(seq 300); do : >"many/F$i"; done
touch -d '2023-03-04 05:06:08' many/*
mcopy -m -i "$(mimg a.img 2048)" many/* ::/
one b.img 6 8192
vol b.img 2048 8192 16 1 -r 256
refused "root directory too large for the destination" \
  "The source's root directory holds 300 entries; the destination's takes 256."

# A FAT32 source root chain with more entries than a FAT16 destination's root can hold.
one a.img c 72000
vol a.img 2048 72000 32 1
mcopy -m -i "$(mimg a.img 2048)" many/* ::/
one b.img 6 8192
vol b.img 2048 8192 16 1 -r 256
refused "FAT32 root directory too large for FAT16" \
  "The source's root directory holds 300 entries; the destination's takes 256."

# A FAT16 root of 256 sectors would need 256 one-sector FAT32 clusters from 65536 on.
one a.img 6 8192
vol a.img 2048 8192 16 1 -r 4096
one b.img c 72000
vol b.img 2048 72000 32 1
refused "FAT16 root of more than 128 FAT32 clusters" \
  "The source's root directory needs 256 clusters; at most 128 can be chained."

# FAT16 entries keep bytes 20-21 for other uses (an extended-attribute handle); FAT32 reads
# them as the first cluster's high word, so a FAT16 to FAT32 copy of such an entry, in the
# root or in a subdirectory, would point into other clusters. fsck.fat takes the source.
for entry in "ROOT    TXT:\\ROOT.TXT" "DATA    TXT:\\SUB\\DATA.TXT"; do
  one a.img 6 8192
  vol a.img 2048 8192 16 1
  mmd -i "$(mimg a.img 2048)" ::/SUB
  mcopy -m -i "$(mimg a.img 2048)" small/FILE.TXT ::/ROOT.TXT
  mcopy -m -i "$(mimg a.img 2048)" small/FILE.TXT ::/SUB/DATA.TXT
  python3 - a.img "${entry%%:*}" <<'PY'
import sys
img, name = sys.argv[1], sys.argv[2].encode()
b = bytearray(open(img, "rb").read())
at = next(i for i in range(0, len(b), 32) if b[i:i + 11] == name)
b[at + 20:at + 22] = b"\x12\x00"
open(img, "wb").write(b)
PY
  check "source with bytes 20-21 set is clean for fsck.fat" fsck_clean a.img 2048 8192
  one b.img c 72000
  vol b.img 2048 72000 32 1
  refused "FAT16 entry ${entry#*:} with bytes 20-21 set" \
    "Source entry ${entry#*:}: bytes 20-21 (0012h) would be a cluster on FAT32."
done

# Input that ends while a question waits: the run stops there, nothing written.
one a.img 6 8192
vol a.img 2048 8192 16 1
one b.img 6 8192
vol b.img 2048 8192 16 1
cp a.img a.before
cp b.img b.before
for keys in 'c\rd\ry' 'c\rd\ryn' 'c\rd\rynn'; do
  run_copier clustwin out "$keys" --disk a.img --disk b.img
  expect_eq "input ended after '$keys'" "1 input ended" "$RC $(cat out.err)"
  check "input ended after '$keys': source unchanged" cmp -s a.img a.before
  check "input ended after '$keys': destination unchanged" cmp -s b.img b.before
done

finish
