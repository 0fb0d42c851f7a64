#!/usr/bin/env bash
# The copier front end as CLUSTWIN shows it: usage text, memory and drive-count refusals,
# the drive list, the two selection bars in the screen dump, the pair checks and the
# confirmation. None of these ends may write to a disk.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
cd "$WORK"

# C: FAT16 on disk 80h; D: FAT16, E: FAT32, F: FAT16 with 4-sector clusters and G: FAT12
# on disk 81h.
new_disk a.img 6 "start=2048, size=8192, type=6\n"
format a.img 2048 8192 16 1
new_disk b.img 70 "start=2048, size=8192, type=6\nstart=10240, size=72000, type=c
start=82240, size=40960, type=6\nstart=123200, size=4000, type=1\n"
format b.img 2048 8192 16 1
format b.img 10240 72000 32 1
format b.img 82240 40960 16 4
format b.img 123200 4000 12 1
cp a.img a.before
cp b.img b.before
DISKS=(--disk a.img --disk b.img)
untouched() {
  check "$1: disk 80h unchanged" cmp -s a.img a.before
  check "$1: disk 81h unchanged" cmp -s b.img b.before
}

USAGE="
Usage:   CLUSTWIN

Copies one logical drive to another by copying clusters.  The
two drives may be on the same or different physical disks, and
they may be different sizes and use different file systems.

The only requirements are that both drives must use the same
cluster size, and the destination should be large enough to
hold all of the data from the source.

This program will also optionally copy the CODE from the boot
sector and partition sector."

LIST="
Select using up & down arrows or drive letters, then hit <Enter>.

  Drive    File System    Int13 Drive    Size (MB)    SPC
  -----    -----------    -----------    ---------    ---
    C         FAT16           \$80              4        1
    D         FAT16           \$81              4        1
    E         FAT32           \$81             35        1
    F         FAT16           \$81             20        4
    G         FAT12           \$81              1        1

"

# --- Command line and memory ------------------------------------------------------------
for args in x "a b" "-- -x"; do
  run_copier clustwin out '' "${DISKS[@]}" $args
  expect_eq "argument '$args': usage" "$USAGE" "$(cat out)"
  expect_eq "argument '$args': exit status" 0 "$RC"
done
run_copier clustwin out '' "${DISKS[@]}" -- "   "
expect_eq "spaces only: the drive list, no usage" \
  "${LIST}Please select the source drive now (ESC to cancel)." "$(cat out)"
expect_eq "spaces only: input ended while selecting" "1 input ended" "$RC $(cat out.err)"

run_copier clustwin out '' "${DISKS[@]}" --conv-mem 65535
expect_eq "memory below 65536" "Not enough free conventional memory.
     Required: 65536 bytes
    Available: 65535 bytes" "$(cat out)"
expect_eq "memory below 65536: exit status" 0 "$RC"
run_copier clustwin out '\033' "${DISKS[@]}" --conv-mem 65536
check "memory of 65536 is enough" grep -q '^Please select the source drive' out

# --- Too few drives ------------------------------------------------------------------------
new_disk one.img 6 "start=2048, size=8192, type=6\n"
format one.img 2048 8192 16 1
new_disk none.img 1 ""
for disks in "--disk one.img" "--disk none.img" ""; do
  run_copier clustwin out '' $disks
  expect_eq "drives from '$disks': refused" "This program requires at least two logical hard drives!
$USAGE" "$(cat out)"
  expect_eq "drives from '$disks': exit status" 0 "$RC"
done

# --- Selection ends ----------------------------------------------------------------------
run_copier clustwin out '\033' "${DISKS[@]}"
expect_eq "ESC at the source: nothing more" "0 ${LIST}Please select the source drive now (ESC to cancel)." \
  "$RC $(cat out)"
run_copier clustwin out 'c\r\033' "${DISKS[@]}"
expect_eq "ESC at the destination: nothing more" "0 Please select the destination drive now (ESC to cancel)." \
  "$RC $(tail -1 out)"
check "ESC at the destination: source marked" grep -q '^    C .* 1   <- Source drive$' out

run_copier clustwin out 'c\rd\r\r' "${DISKS[@]}"
expect_eq "Enter at the confirmation: N" "Are you sure about your selection?

Press \"Y\" now to accept, any other key to abort -> N" "$(sed -n '/^Are you sure/,$p' out)"
expect_eq "Enter at the confirmation: exit status" 0 "$RC"
run_copier clustwin out 'c\rd\rx' "${DISKS[@]}"
check "another key at the confirmation: N" grep -q -- '-> N$' out

run_copier clustwin out 'c\rf\r' "${DISKS[@]}"
expect_eq "cluster sizes differ" "Source spc (1) doesn't match destination spc (4).
$USAGE" "$(sed -n '/^Source spc/,$p' out)"
expect_eq "cluster sizes differ: exit status" 0 "$RC"
untouched "selection ends"

# --- The bars in the screen dump -----------------------------------------------------------
# bars KEYS: run until the input ends, then print for each item row (6-10) its row number,
# the attribute of columns 1 and 59, whether columns 1-59 agree and column 60's attribute,
# and what column 61 on shows.
bars() {
  run_copier clustwin out "$1" "${DISKS[@]}" --screen screen.txt
  local r
  for r in 6 7 8 9 10; do
    local a
    a=$(sed -n "$((26 + r))p" screen.txt)
    local bar=${a:0:118} c60=${a:118:2}
    local first=${bar:0:2}
    [ "$bar" = "$(printf "${first}%.0s" $(seq 59))" ] && same=y || same=n
    printf '%d %s %s %s |%s\n' "$r" "$first" "$same" "$c60" "$(sed -n "${r}p" screen.txt | cut -c61-)"
  done
}
expect_eq "source bar starts on C" "6 1F y 07 |
7 07 y 07 |
8 07 y 07 |
9 07 y 07 |
10 07 y 07 |" "$(bars '')"
expect_eq "source bar: up wraps to G, letters move, Q is ignored" "6 07 y 07 |
7 07 y 07 |
8 1F y 07 |
9 07 y 07 |
10 07 y 07 |" "$(bars '\033[Ad\033[Bq')"
expect_eq "destination bar starts after the source, source bar stays" "6 07 y 07 |
7 4F y 07 |
8 1F y 07 |<- Source drive
9 07 y 07 |
10 07 y 07 |" "$(bars 'c\033[B\033[B\r\033[B\033[B\033[B\033[B\033[B')"
expect_eq "destination skips the source both ways; its letter is ignored" "6 4F y 07 |
7 1F y 07 |<- Source drive
8 07 y 07 |
9 07 y 07 |
10 07 y 07 |" "$(bars 'd\r\033[A\033[B\033[B\033[Ad')"
expect_eq "both bars and marks after the choice" "6 4F y 07 |<- Destination drive
7 07 y 07 |
8 07 y 07 |
9 07 y 07 |
10 1F y 07 |<- Source drive" "$(bars 'g\r\r\r')"
untouched "selection keys"

# --- More drives than the screen can list: C: to S: are offered, T: and U: are not --------
# Two FAT16 primaries on disk 80h, eighteen FAT12 logical drives in an extended partition.
new_disk many.img 100 "start=2048, size=8192, type=6\nstart=10240, size=8192, type=6
start=18432, size=110000, type=5\n$(for i in $(seq 18); do printf 'size=4096, type=1\\n'; done)"
format many.img 2048 8192 16 1
format many.img 10240 8192 16 1
for start in $(sfdisk -d many.img | sed -n 's/.*start= *\([0-9]*\), size= *4096, type=1/\1/p'); do
  format many.img "$start" 4096 12 1
done
cp many.img many.before
run_copier clustwin out 't\033[A\r\033[B\r\r' --disk many.img --screen screen.txt
expect_eq "twenty drives: exit status" 0 "$RC"
expect_eq "twenty drives: T: ignored, up wraps to S:, down skips nothing" \
  "    D         FAT16           \$80              4        1   <- Destination drive
    S         FAT12           \$80              2        1   <- Source drive

Are you sure about your selection?

Press \"Y\" now to accept, any other key to abort -> N" "$(grep -A5 -e '<- ' out | grep -v -e '^    [E-R] ' -e '^--$')"
check "twenty drives: T: is not listed" bash -c "! grep -q '^    T ' out"
# The confirmation's three lines have scrolled the screen up by three rows.
expect_eq "twenty drives: bars on D: and S:" "07 4F 07 07 1F 07" \
  "$(for r in 3 4 5 18 19 20; do sed -n "$((26 + r))p" screen.txt | cut -c1-2; done | tr '\n' ' ' | sed 's/ $//')"
check "twenty drives: disk unchanged" cmp -s many.img many.before

finish
