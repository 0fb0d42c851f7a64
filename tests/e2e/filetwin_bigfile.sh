#!/usr/bin/env bash
# A file of more than 2 GiB (its size field read as unsigned) is copied whole. Needs about
# 5 GiB of free space for the images, most of it sparse.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"

avail=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if [ "$avail" -lt $((6 * 1024 * 1024)) ]; then echo "SKIP: less than 6 GiB free in $WORK"; exit 77; fi

src=$WORK/src.img dst=$WORK/dst.img
size=$((2 * 1024 * 1024 * 1024 + 1000))
make_volume "$src" 32 64
printf 'small\r\n' >"$WORK/small"
mcopy -i "$(mimg "$src" $START)" "$WORK/small" ::/SMALL.TXT
$VERIFY bigfile "$src" $START HUGE.BIN $size
make_volume "$dst" 32 64
cp "$src" "$src.before"
run_filetwin "$WORK/out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
expect_eq "exit status" 0 "$RC"
check "source unchanged" cmp -s "$src" "$src.before"
check "entries and consecutive chains from cluster 2" $VERIFY copy "$src" $START "$dst" $START /HUGE.BIN
expect_eq "the whole file arrived" "HEAD TAIL $size" "$($VERIFY ends "$dst" $START HUGE.BIN)"
check "the small file reads back" cmp -s "$WORK/small" <(mtype -i "$(mimg "$dst" $START)" ::/SMALL.TXT)

finish
