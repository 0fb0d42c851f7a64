#!/usr/bin/env bash
# Writes that the disk holds back: a write the host refuses only when it reaches the file
# (here: beyond a file size limit) is reported on one line naming the disk and sectors, and
# the run ends with exit status 3; clusters cleared on an image file become holes.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"
fill_tree tree

# A FAT16 source of 8192 sectors and a destination of 40960, both 1 sector a cluster; the
# destination partition is first filled with data, so that nothing in it is a hole.
new_disk a.blank 6 "start=2048, size=8192, type=6\n"
new_disk b.blank 24 "start=2048, size=40960, type=6\n"
(yes 'OLD DESTINATION' || true) | head -c $((40960 * 512)) |
  dd of=b.blank bs=512 seek=2048 conv=notrunc status=none
pair() {
  cp a.blank a.img
  cp b.blank b.img
  format a.img 2048 8192 16 1 -n SOURCEVOL
  format b.img 2048 40960 16 1 -n DESTVOL
  put_tree a.img 2048 tree
  cp a.img a.before
  cp b.img b.before
  SDATA=$((2048 + $($FATCHECK field a.img 2048 first_data)))  # absolute sectors of cluster 2
  DATA=$((2048 + $($FATCHECK field b.img 2048 first_data)))
}

# limited NAME LIMIT PROG KEYS: PROG copies C: to D: while no file may grow past LIMIT
# sectors (even: the limit is in KiB): every write at or beyond it fails when it reaches
# the file.
limited() {
  local name=$1 limit=$(($2 / 2 * 2)) prog=$3 keys=$4
  (
    trap '' XFSZ
    ulimit -f $((limit / 2))
    run_copier "$prog" out "$keys" --disk a.img --disk b.img
    echo "$RC" >rc
  )
  expect_eq "$name: exit status" 3 "$(cat rc)"
  local line
  line=$(grep '^Error!' out || true)
  check "$name: one line names the disk and the sectors from the limit on" \
    grep -Eqx "Error! Writing to disk 81h failed: sectors $limit-[0-9]+, status CCh" <<<"$line"
  expect_eq "$name: last line" "1 disk transfer failed: the copy is not complete." "$(tail -1 out)"
  check "$name: source unchanged" cmp -s a.img a.before
}

pair
limited "CLUSTWIN, refused at cluster 300" $((DATA + 298)) clustwin 'c\rd\rynnnn'
check "CLUSTWIN: the summary comes after the error" \
  bash -c "grep -A100 '^Error!' out | grep -q '^SUMMARY:$'"
check "CLUSTWIN: clusters below the limit are copied" \
  cmp -s <(dd if=a.img bs=512 skip=$SDATA count=290 status=none) \
  <(dd if=b.img bs=512 skip=$DATA count=290 status=none)

pair
limited "FILETWIN, refused at cluster 200" $((DATA + 198)) filetwin 'c\rd\rYnn'

# --- Cleared clusters become holes -------------------------------------------------------
pair
blocks() { stat -c %b "$1"; }
before=$(blocks b.img)
run_copier clustwin out 'c\rd\rynynn' --disk a.img --disk b.img
expect_eq "clear excess: exit status" 0 "$RC"
check "clear excess: the run cleared the excess clusters" grep -q '^Now clearing out cluster' out
verify_copy "clear excess" a.img 2048 a.before b.img 2048 40960 b.before tree
excess=$((2048 + 40960 - (DATA + 8192)))  # sectors beyond the source's clusters, about 16 MiB
check "clear excess: the excess clusters read zeros" \
  cmp -s <(dd if=b.img bs=512 skip=$((DATA + 8192)) count=$excess status=none) \
  <(head -c $((excess * 512)) /dev/zero)
after=$(blocks b.img)
check "clear excess: their blocks are given back ($before -> $after blocks of 512 bytes)" \
  test $((before - after)) -ge $((excess * 9 / 10))

finish
