#!/usr/bin/env bash
# FILETWIN copies a tree with every awkward case (long and generated short names, deleted
# entries, the label, zero-byte files, an empty directory, a tree 70 levels deep, a
# fragmented file) between FAT16 and FAT32 volumes of cluster sizes from 512 bytes to
# 32 KiB, with and without XMS, and every copy passes the field's own checks.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"

fill_tree "$WORK/tree"

# name               source      destination  machine options
cases=(
  "16to32-2k-512     16 4        32 1         "
  "32to16-512-32k    32 1        16 64        --no-xms"
  "16to16-512-4k     16 1        16 8         --xms 100"
  "32to32-32k-512    32 64       32 1         --xms 600"
  "32to32-4k-16k     32 8        32 32        "
  "16to32-32k-1k     16 64       32 2         --no-xms"
)
for c in "${cases[@]}"; do
  read -r name sbits sspc dbits dspc opts <<<"$c"
  src=$WORK/src.img dst=$WORK/dst.img
  make_source "$src" "$sbits" "$sspc" "$WORK/tree"
  make_volume "$dst" "$dbits" "$dspc"
  # A fragmented source file makes the consecutive destination chain mean something.
  chain=$($VERIFY chain "$src" $START DOCS/FRAG.BIN)
  check "$name: the source file is fragmented" python3 -c "
c = [int(x) for x in '$chain'.split()]
raise SystemExit(0 if any(b != a + 1 for a, b in zip(c, c[1:])) else 1)"
  cp "$src" "$src.before"
  cp "$dst" "$dst.before"
  # Two disks: the partition code question comes first; the boot code one only for the same
  # FAT type. N to both.
  # shellcheck disable=SC2086
  run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$dst" $opts
  copy_checks "$name" "$src" "$src.before" "$dst" "$dst.before" "$WORK/out"
  if [ "$opts" = "--no-xms" ]; then
    check "$name: without XMS only the heap counter moves" grep -Pzq \
      '     XMS FAT reads: 0\n    XMS FAT writes: 0\n Heap FAT accesses: [1-9][0-9]*\n XMS Cluster reads: 0\nXMS Cluster writes: 0\n' "$WORK/out"
    check "$name: without XMS no FAT buffer is allocated" bash -c "! grep -q '^Allocating' '$WORK/out'"
  fi
done

finish
