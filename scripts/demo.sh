#!/usr/bin/env bash
# Sets everything up and runs the main job on the two built-in demo disk images: installs
# the packages (apt-get, as root or through sudo), builds the suite, makes the images with
# sfdisk, mkfs.fat and mcopy, copies drive C: (FAT16) to drive E: (FAT16, smaller) with
# CLUSTWIN, answering its questions from a script, and checks the copy with fsck.fat and
# mdir. With --interactive you choose the drives and answer the questions yourself.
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
if [ "${1:-}" = "--interactive" ]; then
  build/bin/clustwin "${disks[@]}" || true
else
  # Source C:, destination E:, confirm, copy unused clusters too, no partition code,
  # boot code yes.
  printf 'c\re\ryyny' | build/bin/clustwin "${disks[@]}"
fi

echo
echo "Checking the copy (drive E: of demo/disk2.img) with fsck.fat and mdir:"
part=$(mktemp)
trap 'rm -f "$part"' EXIT
dd if=demo/disk2.img of="$part" bs=512 skip=165888 count=96256 status=none
fsck.fat -n "$part" || true
MTOOLS_SKIP_CHECK=1 mdir -/ -i "$part" :: | head -n 30
