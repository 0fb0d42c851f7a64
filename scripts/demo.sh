#!/usr/bin/env bash
# Sets everything up and runs the main job on the two built-in demo disk images: installs
# the packages (apt-get, as root or through sudo), builds the suite, makes the images with
# sfdisk, mkfs.fat and mcopy, copies drive C: (FAT16, 2 KiB clusters) file by file to
# drive D: (FAT32, 512-byte clusters, on the other disk) with FILETWIN, answering its
# questions from a script, and checks the copy with fsck.fat and mdir. With --interactive
# you choose the drives and answer the questions yourself.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
bash scripts/make-demo-images.sh demo

disks=(--disk demo/disk1.img --disk demo/disk2.img)
echo
echo "Drives on the demo disks, as CLUSPAN sees them:"
for d in c d e; do build/bin/cluspan "${disks[@]}" "$d"; done
echo
# Drive D: is the first partition of disk2, sectors 2048 to 176714 (see make-demo-images.sh).
drive_d() { dd if=demo/disk2.img bs=512 skip=2048 count=174667 status=none; }
before=$(drive_d | md5sum)
if [ "${1:-}" = "--interactive" ]; then
  status=0
  build/bin/filetwin "${disks[@]}" || status=$?
  if [ "$(drive_d | md5sum)" = "$before" ]; then
    echo
    echo "Drive D: was not written (the copy was cancelled, refused or went to another drive):"
    echo "nothing to check."
    exit "$status"
  fi
else
  # Source C:, destination D:, confirm, no partition sector code.
  printf 'c\rd\ryn' | build/bin/filetwin "${disks[@]}"
fi

echo
echo "Checking the copy (drive D: of demo/disk2.img) with fsck.fat and mdir"
echo "(an uninitialised free-cluster count is expected):"
part=$(mktemp)
trap 'rm -f "$part"' EXIT
drive_d >"$part"
fsck.fat -n "$part" || true
MTOOLS_SKIP_CHECK=1 mdir -/ -i "$part" :: | head -n 30

echo
echo "The copy's clusters as CLUSMAP sees them (one run from cluster 2, no fragmented file):"
build/bin/clusmap "${disks[@]}" d: | grep -e '^Files' -e '^Fragmented' -e '^Used span'
