#!/usr/bin/env bash
# Disks in emulator image formats (qcow2, VMDK, VDI, VHD, VHDX), made by qemu-img from raw
# images: the format is told from the file itself, a FILETWIN copy through each format ends
# byte-identical to the same copy on raw files, CLUSPAN reads the same rows, an overlay
# leaves its base alone, and an image another program holds open is refused (raw images
# too, which take part in qemu's image lock).
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"
# run_clustwin OUT KEYS [OPTION]...: as run_filetwin, for CLUSTWIN
run_clustwin() {
  local out=$1 keys=$2
  shift 2
  printf "$keys" >"$out.keys"
  RC=0
  "$BIN/clustwin" --clock 10:00:00.00 "$@" <"$out.keys" >"$out" 2>"$out.err" || RC=$?
}
for tool in qemu-img qemu-nbd; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

fill_tree "$WORK/tree"
src=$WORK/src.img dst=$WORK/dst.img
make_source "$src" 16 4 "$WORK/tree"
make_volume "$dst" 32 1
cp "$dst" "$WORK/empty.img"
run_filetwin "$WORK/raw.out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
expect_eq "raw: exit status" 0 "$RC"
cluspan_raw=$("$BIN/cluspan" --disk "$src" c:)

# to FMT IMG OUT [qemu-img options]: IMG converted to FMT
to() { qemu-img convert -f raw -O "$1" "${@:4}" "$2" "$3"; }

for fmt in qcow2 vmdk vdi vpc vhdx; do
  s=$WORK/src.$fmt d=$WORK/dst.$fmt
  to $fmt "$src" "$s"
  to $fmt "$WORK/empty.img" "$d"
  cp "$s" "$s.before"
  expect_eq "$fmt: CLUSPAN reads the raw image's rows" "$cluspan_raw" "$("$BIN/cluspan" --disk "$s" c:)"
  run_filetwin "$WORK/$fmt.out" 'c\rd\rYnn' --disk "$s" --disk "$d"
  expect_eq "$fmt: exit status" 0 "$RC"
  check "$fmt: the transcript is the raw copy's" diff "$WORK/raw.out" "$WORK/$fmt.out"
  check "$fmt: the copy is the raw copy, sector for sector" \
    qemu-img compare -q -f raw -F $fmt "$dst" "$d"
  check "$fmt: the source image file is unchanged" cmp -s "$s" "$s.before"
  # qemu-img checks the formats that can be checked (not VHD).
  [ $fmt = vpc ] || check "$fmt: qemu-img check finds nothing" qemu-img check -q -f $fmt "$d"
  qemu-img convert -f $fmt -O raw "$d" "$WORK/back.img"
  check "$fmt: fsck.fat -n finds nothing on the copy" fsck_ok "$WORK/back.img" "$(cat "$dst.sectors")"
done

# CLUSTWIN (equal cluster sizes: a FAT16 destination of 2 KiB clusters) through two formats.
make_volume "$WORK/cdst.img" 16 4
cp "$WORK/cdst.img" "$WORK/cempty.img"
run_clustwin "$WORK/craw.out" 'c\rd\rynnn' --disk "$src" --disk "$WORK/cdst.img"
expect_eq "CLUSTWIN raw: exit status" 0 "$RC"
for fmt in qcow2 vhdx; do
  to $fmt "$WORK/cempty.img" "$WORK/cdst.$fmt"
  run_clustwin "$WORK/c$fmt.out" 'c\rd\rynnn' --disk "$WORK/src.$fmt" --disk "$WORK/cdst.$fmt"
  expect_eq "CLUSTWIN $fmt: exit status" 0 "$RC"
  check "CLUSTWIN $fmt: the transcript is the raw copy's" diff "$WORK/craw.out" "$WORK/c$fmt.out"
  check "CLUSTWIN $fmt: the copy is the raw copy, sector for sector" \
    qemu-img compare -q -f raw -F $fmt "$WORK/cdst.img" "$WORK/cdst.$fmt"
done

# A fixed VHD has its footer only at the end: still recognised, and its footer is no sector.
to vpc "$src" "$WORK/fixed.vhd" -o subformat=fixed
expect_eq "fixed VHD: CLUSPAN reads the raw image's rows" "$cluspan_raw" \
  "$("$BIN/cluspan" --disk "$WORK/fixed.vhd" c:)"

# A copy into a qcow2 overlay writes the overlay only.
to qcow2 "$WORK/empty.img" "$WORK/base.qcow2"
qemu-img create -q -f qcow2 -b "$WORK/base.qcow2" -F qcow2 "$WORK/top.qcow2"
cp "$WORK/base.qcow2" "$WORK/base.before"
run_filetwin "$WORK/top.out" 'c\rd\rYnn' --disk "$WORK/src.qcow2" --disk "$WORK/top.qcow2"
expect_eq "overlay: exit status" 0 "$RC"
check "overlay: the copy is the raw copy" qemu-img compare -q -f raw -F qcow2 "$dst" "$WORK/top.qcow2"
check "overlay: the base image is untouched" cmp -s "$WORK/base.qcow2" "$WORK/base.before"

# readonly: qemu opens the image read-only and every write fails as write-protected.
to qcow2 "$WORK/empty.img" "$WORK/ro.qcow2"
cp "$WORK/ro.qcow2" "$WORK/ro.before"
run_filetwin "$WORK/ro.out" 'c\rd\rYnn' --disk "$WORK/src.qcow2" --disk "$WORK/ro.qcow2,readonly"
expect_eq "readonly: exit status 3" 3 "$RC"
check "readonly: writes fail as write-protected" grep -q '^Error! Writing .* status 03h$' "$WORK/ro.out"
check "readonly: the image is untouched" cmp -s "$WORK/ro.qcow2" "$WORK/ro.before"

# An image that another program has open for writing is refused, naming the file; so is
# one image attached twice.
vdi=$WORK/src.vdi
qemu-nbd -f vdi -k "$WORK/holder.sock" "$vdi" &
holder=$!
for _ in $(seq 100); do [ -S "$WORK/holder.sock" ] && break; sleep 0.05; done
RC=0
"$BIN/cluspan" --disk "$vdi" c: >"$WORK/lock.out" 2>"$WORK/lock.err" || RC=$?
# The disks start side by side, and the first that fails, in the order given, is the one
# reported: here the locked image before a file that is missing, whose own start fails at
# once; the qemu-nbd started for the disk in between ends with the program.
RC2=0
"$BIN/cluspan" --disk "$vdi" --disk "$WORK/src.qcow2" --disk "$WORK/missing.img" c: \
  >/dev/null 2>"$WORK/order.err" || RC2=$?
kill $holder
wait $holder 2>/dev/null || true
expect_eq "locked image: exit status 2" 2 "$RC"
check "locked image: the message names the file" grep -q "'$vdi' is in use by another program" "$WORK/lock.err"
check "locked image: nothing is printed" test ! -s "$WORK/lock.out"
expect_eq "locked image, then a missing file: exit status 2" 2 "$RC2"
expect_eq "locked image, then a missing file: the locked image is reported, alone" \
  "--disk: '$vdi' is in use by another program (its image is locked); close it there first" \
  "$(sed 's/^cluspan: //' "$WORK/order.err")"
check "locked image, then a missing file: no qemu-nbd is left serving" \
  bash -c "! pgrep -f '[f]ile.filename=$WORK/src.qcow2' >/dev/null"

# Raw images take part in qemu's image lock too: one that a qemu-nbd serves for writing is
# refused, read-only as well; and while FILETWIN has one open for writing, neither qemu-img
# nor qemu-nbd can open it, until FILETWIN ends.
held=$WORK/held.img
cp "$WORK/empty.img" "$held"
qemu-nbd -f raw -k "$WORK/rawholder.sock" "$held" &
holder=$!
for _ in $(seq 100); do [ -S "$WORK/rawholder.sock" ] && break; sleep 0.05; done
for opt in "" ",readonly"; do
  RC=0
  "$BIN/filetwin" --disk "$src" --disk "$held$opt" </dev/null >/dev/null 2>"$WORK/rawlock.err" ||
    RC=$?
  expect_eq "raw image served by qemu-nbd, attached$opt: exit status 2" 2 "$RC"
  check "raw image served by qemu-nbd, attached$opt: the message names the file" \
    grep -q "'$held' is in use by another program" "$WORK/rawlock.err"
done
kill $holder
wait $holder 2>/dev/null || true
rm -f "$WORK/held.keys"
mkfifo "$WORK/held.keys"
"$BIN/filetwin" --clock 10:00:00.00 --disk "$src" --disk "$held" <"$WORK/held.keys" \
  >/dev/null 2>&1 &
copier=$!
exec 7>"$WORK/held.keys"
for _ in $(seq 200); do
  ls -l "/proc/$copier/fd" 2>/dev/null | grep -q "$held" && break
  sleep 0.05
done
RC=0
qemu-img convert -f raw -O raw "$held" "$WORK/held.copy" 2>"$WORK/qemu-img.err" || RC=$?
RC2=0
timeout 10 qemu-nbd -f raw -k "$WORK/late.sock" "$held" 2>"$WORK/qemu-nbd.err" || RC2=$?
exec 7>&-
wait $copier || true
check "FILETWIN holding a raw image: qemu-img cannot read it" test "$RC" -ne 0
check "FILETWIN holding a raw image: qemu-img names the lock" grep -q "lock" "$WORK/qemu-img.err"
check "FILETWIN holding a raw image: qemu-nbd cannot serve it" test "$RC2" -ne 0 -a "$RC2" -ne 124
check "FILETWIN holding a raw image: qemu-nbd names the lock" grep -q "lock" "$WORK/qemu-nbd.err"
check "FILETWIN ended: qemu-img reads the image" \
  qemu-img convert -f raw -O raw "$held" "$WORK/held.copy"

RC=0
"$BIN/cluspan" --disk "$vdi" --disk "$vdi" c: >/dev/null 2>"$WORK/twice.err" || RC=$?
expect_eq "image attached twice: exit status 2" 2 "$RC"
check "image attached twice: refused" grep -q "is already attached as disk 80h" "$WORK/twice.err"

# A qemu-nbd that cannot use io_uring (a kernel or a sandbox that forbids it) is started
# again without it; an image qemu cannot open is refused with qemu's reason.
mkdir -p "$WORK/fakebin"
real_qemu_nbd=$(command -v qemu-nbd)
cat >"$WORK/fakebin/qemu-nbd" <<EOF
#!/bin/sh
for a in "\$@"; do
  [ "\$a" = --aio=io_uring ] && { echo "qemu-nbd: Unable to use io_uring: Operation not permitted" >&2; exit 1; }
done
exec "$real_qemu_nbd" "\$@"
EOF
chmod +x "$WORK/fakebin/qemu-nbd"
expect_eq "no io_uring: CLUSPAN reads the raw image's rows" "$cluspan_raw" \
  "$(PATH="$WORK/fakebin:$PATH" "$BIN/cluspan" --disk "$WORK/src.qcow2" c:)"
cp "$WORK/src.qcow2" "$WORK/bad.qcow2"
printf '\0\0\0\5' | dd of="$WORK/bad.qcow2" bs=1 seek=20 conv=notrunc status=none # cluster_bits
RC=0
"$BIN/cluspan" --disk "$WORK/bad.qcow2" c: >/dev/null 2>"$WORK/bad.err" || RC=$?
expect_eq "a damaged qcow2 header: exit status 2" 2 "$RC"
check "a damaged qcow2 header: qemu's reason, naming the file" \
  grep -q "cannot open '$WORK/bad.qcow2' as qcow2: .*[Cc]luster size" "$WORK/bad.err"

# The format is never guessed: a raw disk whose first bytes read like a qcow2 header is
# attached as raw only when format=raw says so; a header of a format qemu knows but we do
# not attach is refused.
cp "$src" "$WORK/odd.img"
printf 'QFI\xfb\0\0\0\3' | dd of="$WORK/odd.img" conv=notrunc status=none
RC=0
"$BIN/cluspan" --disk "$WORK/odd.img" c: >/dev/null 2>"$WORK/odd.err" || RC=$?
expect_eq "qcow2 header on a raw disk: refused" 2 "$RC"
check "qcow2 header on a raw disk: the message names the file" grep -q "'$WORK/odd.img'" "$WORK/odd.err"
expect_eq "format=raw: read as a raw disk" "$cluspan_raw" \
  "$("$BIN/cluspan" --disk "$WORK/odd.img,format=raw" c:)"
printf 'QED\0' | dd of="$WORK/odd.img" conv=notrunc status=none
RC=0
"$BIN/cluspan" --disk "$WORK/odd.img" c: >/dev/null 2>"$WORK/qed.err" || RC=$?
expect_eq "QED header: refused" 2 "$RC"
check "QED header: says format=raw would take it" grep -q "QED image.*format=raw" "$WORK/qed.err"

finish
