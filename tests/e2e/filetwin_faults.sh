#!/usr/bin/env bash
# Damaged sources and failing disks: a file whose cluster chain ends early, leaves the
# drive or loops is copied up to the bad link, the rest zeroed, with an "Error!" line
# naming it; failing reads and writes are reported each on a line of their own and the run
# goes on; every such run ends with exit status 3 and a destination that fsck.fat accepts.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"

fill_tree "$WORK/tree"
src=$WORK/src.img dst=$WORK/dst.img
make_source "$src" 16 4 "$WORK/tree"
make_volume "$dst" 32 1
cp "$src" "$WORK/good.img"
cp "$dst" "$WORK/empty.img"
file=SIZES/S70000.BIN  # 35 clusters of 2 KiB
read -r -a chain <<<"$($VERIFY chain "$src" $START $file)"

# zeroed FROM TO: the destination's copy of $file, at the file's full size, holds the
# source's bytes except zeros from FROM to TO
zeroed() {
  mcopy -n -i "$(mimg "$dst" $START)" ::/$file "$WORK/got"
  python3 - "$WORK/tree/$file" "$WORK/got" "$1" "$2" <<'PY'
import sys
want, got = bytearray(open(sys.argv[1], "rb").read()), open(sys.argv[2], "rb").read()
a, b = int(sys.argv[3]), min(int(sys.argv[4]), len(want))
want[a:b] = bytes(b - a)
sys.exit(0 if got == bytes(want) else 1)
PY
}

# damaged_run NAME ERRORLINE "FROM TO" [OPTION]...: a run over the present images (the two
# disks unless options name them) whose copy of $file is zeroed from FROM to TO
damaged_run() {
  local name=$1 line=$2 bytes=$3
  shift 3
  [ $# -gt 0 ] || set -- --disk "$src" --disk "$dst"
  cp "$src" "$src.before"
  cp "$dst" "$dst.before"
  run_filetwin "$WORK/out" 'c\rd\rYnn' "$@"
  expect_eq "$name: exit status 3" 3 "$RC"
  expect_eq "$name: the error line" "$line" "$(grep 'Error!' "$WORK/out")"
  check "$name: the run goes to its end" grep -q '^Elapsed ticks = ' "$WORK/out"
  check "$name: source unchanged" cmp -s "$src" "$src.before"
  check "$name: fsck.fat -n finds nothing" fsck_ok "$dst" "$(cat "$dst.sectors")"
  check "$name: every other file and all entries and chains are right" \
    $VERIFY copy "$src" $START "$dst" $START /$file
  # shellcheck disable=SC2086
  check "$name: the file holds what could be read, zeros for the rest" zeroed $bytes
  cp "$WORK/good.img" "$src"
  cp "$WORK/empty.img" "$dst"
}

$VERIFY fat "$src" $START "${chain[2]}" 0xFFFF
damaged_run "chain ends early" 'Error! Chain breaks at cluster 4 of 35, rest zeroed: C:\SIZES\S70000.BIN' '6144 70000'
$VERIFY fat "$src" $START "${chain[2]}" 0xFFF0
damaged_run "chain leaves the drive" 'Error! Chain breaks at cluster 4 of 35, rest zeroed: C:\SIZES\S70000.BIN' '6144 70000'
# A cluster marked bad is not read (on a real disk it would not read).
$VERIFY fat "$src" $START "${chain[3]}" 0xFFF7
damaged_run "chain reaches a bad cluster" 'Error! Chain breaks at cluster 4 of 35, rest zeroed: C:\SIZES\S70000.BIN' '6144 70000'
$VERIFY fat "$src" $START "${chain[4]}" "${chain[1]}"
damaged_run "chain loops" 'Error! Chain loops at cluster 6 of 35, rest zeroed: C:\SIZES\S70000.BIN' '10240 70000' \
  --no-xms --disk "$src" --disk "$dst"

# A failing read of the file's 11th cluster: that cluster reads as zeros, the rest arrives.
lba=$($VERIFY lba "$src" $START "${chain[10]}")
damaged_run "failing read" \
  "Error! Reading cluster ${chain[10]} failed: drive C: sector $((lba - START)), status 10h" "20480 22528" \
  --disk "$src,failread=$lba" --disk "$dst"

# A failing write of the file's 5th destination cluster: the rest of that write's piece
# (64 clusters of 512 bytes) is lost, the run goes on.
scratch=$WORK/scratch.img
cp "$dst" "$scratch"
run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$scratch"
first=$($VERIFY entry "$scratch" $START $file)
lba=$($VERIFY lba "$dst" $START $((first + 4)))
damaged_run "failing write" \
  "Error! Writing cluster $first failed: drive D: sector $((lba - 4 - START)), status CCh" \
  "2048 32768" --disk "$src" --disk "$dst,failwrite=$lba"

# A destination directory cluster that cannot be read back (FAT16 to FAT16, no cluster
# cache): the subdirectory in it is reported lost and nothing of it is written, above all
# not into the fixed root, which first cluster 0 would name; the run ends with exit 3.
make_volume "$WORK/dst16.img" 16 4
cp "$WORK/dst16.img" "$scratch"
run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$scratch"
lba=$($VERIFY lba "$scratch" $START "$($VERIFY entry "$scratch" $START DOCS)")
cp "$WORK/dst16.img" "$dst"
run_filetwin "$WORK/out" 'c\rd\rYnn' --no-xms --disk "$src" --disk "$dst,failread=$lba"
expect_eq "unreadable destination directory: exit status 3" 3 "$RC"
check "unreadable destination directory: the loss is reported" \
  grep -qx 'Error! Destination directory unknown, not copied: C:\\DOCS\\NOTES' "$WORK/out"
expect_eq "unreadable destination directory: the root holds the source root's entries" \
  "$(mdir -b -i "$(mimg "$src" $START)" :: | sort)" "$(mdir -b -i "$(mimg "$dst" $START)" :: | sort)"
check "unreadable destination directory: source unchanged" cmp -s "$src" "$WORK/good.img"
cp "$WORK/empty.img" "$dst"

# A source directory that cannot be read: refused before anything is written.
cp "$dst" "$dst.before"
root=$(($($VERIFY lba "$src" $START 2) - 32))
run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src,failread=$root" --disk "$dst"
expect_eq "unreadable directory: refused" "Cannot read the source drive's directories." \
  "$(grep -A1 'Error! Reading root sector' "$WORK/out" | tail -1)"
check "unreadable directory: destination unchanged" cmp -s "$dst" "$dst.before"

finish
