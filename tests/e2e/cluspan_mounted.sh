#!/usr/bin/env bash
# A mounted block device is refused as a disk (exit 2, naming it) unless it is attached
# with readonly, by CLUSPAN too, although it only reads. Needs root, a free loop device
# and a kernel that mounts ext2; skipped otherwise.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"
[ "$(id -u)" = 0 ] && command -v losetup >/dev/null && command -v mkfs.ext2 >/dev/null &&
  grep -qw ext2 /proc/filesystems || { echo "SKIP: needs root, losetup and ext2"; exit 77; }

truncate -s 8M "$WORK/ext.img"
mkfs.ext2 -q -F "$WORK/ext.img"
dev=$(losetup -f --show "$WORK/ext.img" 2>/dev/null) || { echo "SKIP: no loop device"; exit 77; }
mkdir -p "$WORK/mnt"
trap 'umount "$WORK/mnt" 2>/dev/null || true; losetup -d "$dev" || true; rm -rf "$WORK"' EXIT
mount -o ro "$dev" "$WORK/mnt" 2>/dev/null || { echo "SKIP: cannot mount"; exit 77; }

rc=0
"$BIN/cluspan" --disk "$dev" c >"$WORK/out" 2>"$WORK/err" || rc=$?
check "mounted: exit 2" test "$rc" = 2
check "... naming the device and where it is mounted" grep -qF "'$dev' is mounted (on $WORK/mnt)" "$WORK/err"
check "... before the program starts" test ! -s "$WORK/out"
rc=0
out=$("$BIN/cluspan" --disk "$dev,readonly" c 2>&1) || rc=$?
expect_eq "mounted, attached readonly: the program runs" "$USAGE_2/0" "$out/$rc"
umount "$WORK/mnt"
rc=0
out=$("$BIN/cluspan" --disk "$dev" c 2>&1) || rc=$?
expect_eq "unmounted: the program runs" "$USAGE_2/0" "$out/$rc"
finish
