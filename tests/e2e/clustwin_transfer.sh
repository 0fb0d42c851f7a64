#!/usr/bin/env bash
# CLUSTWIN's cluster transfer: free clusters left alone or copied, ESC part way, and disk
# errors reported and survived (exit status 3, nothing stale written).
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"
fill_tree tree

# Two disks with one FAT16 volume each (1 sector a cluster); before formatting, the source
# partition is filled with "SOURCE DATA nnnnnnn" lines and the destination's with "OLD
# DESTINATION", so that free clusters have recognisable contents on both sides.
new_disk a.blank 6 "label-id: 0x11111111\nstart=2048, size=8192, type=6\n"
new_disk b.blank 6 "label-id: 0x22222222\nstart=2048, size=8192, type=6\n"
awk 'BEGIN { for (k = 0; k < 8192 * 512 / 20; k++) printf "SOURCE DATA %07d\n", k }' |
  dd of=a.blank bs=512 seek=2048 conv=notrunc status=none
(yes 'OLD DESTINATION' || true) | head -c $((8192 * 512)) | dd of=b.blank bs=512 seek=2048 conv=notrunc status=none
pair() {
  cp a.blank a.img
  cp b.blank b.img
  format a.img 2048 8192 16 1 -n SOURCEVOL
  format b.img 2048 8192 16 1 -n DESTVOL
  put_tree a.img 2048 tree
  cp a.img a.before
  cp b.img b.before
  DATA=$((2048 + $($FATCHECK field a.img 2048 first_data)))  # absolute sector of cluster 2
}
cluster() { dd if="$1" bs=512 skip=$((DATA + $2 - 2)) count=1 status=none | md5sum; }
verify() { verify_copy "$1" a.img 2048 a.before b.img 2048 8192 b.before tree; }

# --- Free clusters: left as they were (N) or copied (Y) -----------------------------------
for unused in n y; do
  pair
  check "free cluster: 7000 is free on the source" test "$($FATCHECK get a.img 2048 7000)" = 0
  run_copier clustwin out "c\rd\ry${unused}nn" --disk a.img --disk b.img
  expect_eq "unused $unused: exit status" 0 "$RC"
  verify "unused $unused"
  if [ $unused = n ]; then
    expect_eq "unused n: free cluster keeps its old contents" "$(cluster b.before 7000)" "$(cluster b.img 7000)"
  else
    expect_eq "unused y: free cluster copied" "$(cluster a.img 7000)" "$(cluster b.img 7000)"
  fi
  expect_eq "unused $unused: used cluster copied" "$(cluster a.img 40)" "$(cluster b.img 40)"
done

# --- ESC: one waiting key is taken per cluster, so 498 keys and ESC stop at cluster 500 ------
pair
run_copier clustwin out "c\rd\ryynn$(printf 'x%.0s' $(seq 498))\033" --disk a.img --disk b.img
expect_eq "esc: exit status" 0 "$RC"
expect_eq "esc: cluster 500 copied" "$(cluster a.img 500)" "$(cluster b.img 500)"
expect_eq "esc: cluster 501 not copied" "$(cluster b.before 501)" "$(cluster b.img 501)"
expect_eq "esc: the rest of the run and the summary" "Now transferring clusters...done.
Now transferring Root Directory...(FAT16 to FAT16)...done.

SUMMARY:
       Transferred code from partition sector: FALSE
            Transferred code from boot sector: FALSE
            Sectors transferred from each FAT:    32
  Sectors transferred from the root directory:    32
                    Transferred clusters from:     2 to   500
               Did NOT transfer clusters from:   501 to  8096

Time = 0 ticks." "$(sed -n '/^Now transferring clusters/,$p' out)"
check "esc: files in the first 500 clusters read back" \
  cmp -s <(mtype -i "$(mimg a.img 2048)" ::/BIN/DATA1.BIN) <(mtype -i "$(mimg b.img 2048)" ::/BIN/DATA1.BIN)

# --- Disk errors -------------------------------------------------------------------------
# errors NAME KEYS DISK_A_OPTIONS DISK_B_OPTIONS "ERROR LINES": the run goes to its summary,
# reports each failed transfer on its own line and ends with exit status 3.
errors() {
  run_copier clustwin out "$2" --disk "a.img$3" --disk "b.img$4"
  expect_eq "$1: exit status" 3 "$RC"
  expect_eq "$1: error lines" "$5" "$(grep '^Error!' out)"
  local n
  n=$(printf '%s\n' "$5" | wc -l)
  expect_eq "$1: last line" "$n disk transfer$([ "$n" = 1 ] || echo s) failed: the copy is not complete." \
    "$(tail -1 out)"
  check "$1: summary shown" grep -q '^SUMMARY:$' out
  check "$1: source unchanged" cmp -s a.img a.before
}

pair
bad=$((DATA + 40 - 2))
errors "unreadable cluster" 'c\rd\rynnn' ",failread=$bad" "" \
  "Error! Reading a cluster failed: drive C: sector $((bad - 2048)), status 10h"
expect_eq "unreadable cluster: not written" "$(cluster b.before 40)" "$(cluster b.img 40)"
expect_eq "unreadable cluster: the next one copied" "$(cluster a.img 41)" "$(cluster b.img 41)"
expect_eq "unreadable cluster: progress goes on below the error" "Now transferring cluster #    40
Error! Reading a cluster failed: drive C: sector $((bad - 2048)), status 10h
Now transferring clusters...done." "$(grep -A1 -B1 '^Error!' out)"

pair
fat1=$((2048 + $($FATCHECK field b.img 2048 reserved)))
errors "unwritable FAT sector" 'c\rd\rynnn' "" ",failwrite=$fat1" \
  "Error! Writing the FAT failed: drive D: sector $((fat1 - 2048)), status CCh"
check "unwritable FAT sector: FAT2 line completes" grep -qx 'Now transferring FAT2...(direct copy)...done.' out

pair
errors "unwritable partition sector" 'c\rd\rynyn' "" ",failwrite=0" \
  "Error! Writing partition sector of Int13 drive \$81 failed, status CCh"
check "unwritable partition sector: summary says FALSE" \
  grep -qx '       Transferred code from partition sector: FALSE' out
check "unwritable partition sector: no success line" bash -c "! grep -q '^Transferred partition' out"

pair
# Written twice: for the code, then for the label the copied root carries.
errors "unwritable boot sector" 'c\rd\rynny' "" ",failwrite=2048" \
  "Error! Writing the boot sector failed: drive D: sector 0, status CCh
Error! Writing the boot sector failed: drive D: sector 0, status CCh"
check "unwritable boot sector: summary says FALSE" \
  grep -qx '            Transferred code from boot sector: FALSE' out

finish
