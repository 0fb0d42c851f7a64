#!/usr/bin/env bash
# Makes the two demo disk images with the field's own tools: demo/disk1.img holds a FAT16
# volume with a small tree of files (drive C:, 2 KiB clusters), demo/disk2.img an empty FAT32
# volume with 512-byte clusters (drive D:) and an empty FAT16 volume with 2 KiB clusters
# (drive E:). Every partition ends on a cylinder boundary of the classic 255 heads x 63
# sectors layout: the BIOS takes its geometry from the first entry's end head and sector,
# and so finds 255 x 63, and the physical positions CLUSPAN prints are where the data lies.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-demo}
mkdir -p "$out"
export MTOOLS_SKIP_CHECK=1

cyl=$((255 * 63))

# disk1: 64 MiB, one FAT16 partition from sector 63 to the end of cylinder 7.
img1=$out/disk1.img
rm -f "$img1"
truncate -s 64M "$img1"
size1=$((8 * cyl - 63))
printf 'label: dos\nstart=63, size=%d, type=6\n' "$size1" | sfdisk -q "$img1"
mkfs.fat -F 16 -s 4 -i 1234ABCD -n DEMOSOURCE --offset 63 -h 63 "$img1" $((size1 / 2)) >/dev/null 2>&1

src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/DOCS/NOTES" "$src/GAMES"
printf 'This volume is the source of the demo.\r\n' >"$src/README.TXT"
for i in $(seq 1 40); do printf 'Note %d of the demo tree.\r\n' "$i" >"$src/DOCS/NOTES/NOTE$i.TXT"; done
head -c 300000 /dev/zero | tr '\0' 'x' >"$src/GAMES/BIG.DAT"
printf 'A file with a long name.\r\n' >"$src/DOCS/A file with a long name.txt"
find "$src" -exec touch -d '2024-05-01 12:00:00' {} +
mcopy -s -m -i "$img1@@$((63 * 512))" "$src"/* ::/

# disk2: 128 MiB, a FAT32 partition from sector 2048 to the end of cylinder 10 and a FAT16
# partition on cylinders 11 to 15, both empty.
img2=$out/disk2.img
rm -f "$img2"
truncate -s 128M "$img2"
size2=$((11 * cyl - 2048))
start3=$((11 * cyl))
size3=$((5 * cyl))
printf 'label: dos\nstart=2048, size=%d, type=c\nstart=%d, size=%d, type=6\n' "$size2" "$start3" "$size3" |
  sfdisk -q "$img2"
mkfs.fat -F 32 -s 1 -i 5678EF01 -n DEMOFAT32 --offset 2048 -h 2048 "$img2" $((size2 / 2)) >/dev/null 2>&1
mkfs.fat -F 16 -s 4 -i 9ABC2345 -n DEMOFAT16 --offset "$start3" -h "$start3" "$img2" $((size3 / 2)) >/dev/null 2>&1
echo "Made $img1 and $img2."
