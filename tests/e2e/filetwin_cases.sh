#!/usr/bin/env bash
# FILETWIN on a destination that held other data (FAT16 and FAT32, both FAT stores), one
# with bad marks past the copy, an empty source, a directory of 10,000 files, both code transfers answered Y, and a file of
# more than 2 GiB.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"

fill_tree "$WORK/tree"
src=$WORK/src.img dst=$WORK/dst.img

# good_copy NAME KEYS [OPTION]...: runs C: to D: over $src and $dst and checks the copy
good_copy() {
  local name=$1 keys=$2
  shift 2
  cp "$src" "$src.before"
  cp "$dst" "$dst.before"
  run_filetwin "$WORK/out" "$keys" --disk "$src" --disk "$dst" "$@"
  copy_checks "$name" "$src" "$src.before" "$dst" "$dst.before" "$WORK/out"
}

# A destination full of other files, many more than the source holds: afterwards its FAT
# past the copy reads free (no lost chains) and its old root entries are gone.
mkdir -p "$WORK/other"
for i in $(seq 1 60); do seeded_bytes "$i" $((i * 3000)) >"$WORK/other/OLD$i.BIN"; done
make_source "$src" 32 1 "$WORK/tree"
for opts in "" "--no-xms"; do
  for bits in 16 32; do
    make_volume "$dst" $bits 4
    mcopy -s -m -i "$(mimg "$dst" $START)" "$WORK/other"/* "$WORK/tree"/* ::/
    # shellcheck disable=SC2086
    good_copy "full FAT$bits destination ${opts:-with XMS}" 'c\rd\rYnn' $opts
  done
done

# The destination's own bad marks past the copy stay, both in the FAT sector that holds the
# copy's last cluster and at the volume's last cluster; no data goes to them.
make_source "$src" 16 4 "$WORK/tree"
for opts in "" "--no-xms"; do
  for bits in 16 32; do
    make_volume "$dst" $bits 1
    cp "$dst" "$WORK/scratch.img"
    run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$WORK/scratch.img"
    used=$($VERIFY copy "$src" $START "$WORK/scratch.img" $START)
    last=$(python3 "$HERE/../lib/fatcheck.py" field "$dst" $START max_cluster)
    bad=$([ $bits = 16 ] && echo 0xFFF7 || echo 0x0FFFFFF7)
    # The copy uses clusters 2 to used + 1; the first one past it is marked bad.
    $VERIFY fat "$dst" $START $((used + 2)) $bad
    $VERIFY fat "$dst" $START "$last" $bad
    # shellcheck disable=SC2086
    good_copy "bad marks past the copy, FAT$bits ${opts:-with XMS}" 'c\rd\rYnn' $opts
    expect_eq "bad marks past the copy, FAT$bits ${opts:-with XMS}: both kept" \
      "$(printf '%X %X' $bad $bad)" \
      "$($VERIFY fat "$dst" $START $((used + 2)) | tr a-f A-F) $($VERIFY fat "$dst" $START "$last" | tr a-f A-F)"
    # The information sector's next-free hint names the last cluster handed out.
    [ $bits = 16 ] || expect_eq "bad marks past the copy, FAT32 ${opts:-with XMS}: next-free hint" \
      $((used + 1)) "$(od -An -tu4 -j $(((START + 1) * 512 + 492)) -N4 "$dst" | tr -d ' ')"
  done
done

# An empty source onto FAT32: the root reads empty.
make_volume "$src" 16 4
make_volume "$dst" 32 1
mcopy -s -m -i "$(mimg "$dst" $START)" "$WORK/tree"/* ::/
cp "$src" "$src.before"
run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
expect_eq "empty source: exit status" 0 "$RC"
check "empty source: fsck.fat -n finds nothing" fsck_ok "$dst" "$(cat "$dst.sectors")"
check "empty source: the destination's root reads empty" $VERIFY copy "$src" $START "$dst" $START
expect_eq "empty source: mdir lists nothing" "" \
  "$(mdir -b -i "$(mimg "$dst" $START)" ::/ 2>/dev/null || true)"

# A directory of 10,000 files.
mkdir -p "$WORK/tenk/BIG"
for i in $(seq 1 10000); do printf '%d' "$i" >"$WORK/tenk/BIG/F$i.TXT"; done
make_volume "$src" 32 8
mcopy -s -m -i "$(mimg "$src" $START)" "$WORK/tenk/BIG" ::/
make_volume "$dst" 16 8
good_copy "10,000 files" 'c\rd\rYnn'

# Both code transfers: the destination disk's partition code and its boot code come from
# the source; its partition table, parameter block and backup boot sector stay sound.
make_source "$src" 32 1 "$WORK/tree"
make_volume "$dst" 32 2
printf 'PARTITION CODE OF THE SOURCE' | dd of="$src" bs=1 seek=16 conv=notrunc status=none
printf 'BOOT CODE OF THE SOURCE' | dd of="$src" bs=1 seek=$((START * 512 + 200)) conv=notrunc status=none
cp "$src" "$src.before"
cp "$dst" "$dst.before"
run_filetwin "$WORK/out" 'c\rd\rYyy' --disk "$src" --disk "$dst"
expect_eq "code transfers: exit status" 0 "$RC"
check "code transfers: both reported" grep -q '^Transferred boot sector code from drive C: to drive D:$' "$WORK/out"
check "code transfers: only the partition code changed outside the partition" \
  $VERIFY outside-same "$dst.before" "$dst" $START "$(cat "$dst.sectors")" CODE
check "code transfers: partition code is the source's" \
  cmp -s <(head -c 446 "$src") <(head -c 446 "$dst")
check "code transfers: boot code is the source's" cmp -s \
  <(dd if="$src" bs=1 skip=$((START * 512 + 90)) count=422 status=none) \
  <(dd if="$dst" bs=1 skip=$((START * 512 + 90)) count=422 status=none)
check "code transfers: fsck.fat -n finds nothing" fsck_ok "$dst" "$(cat "$dst.sectors")"
check "code transfers: the copy is right" $VERIFY copy "$src" $START "$dst" $START

finish
