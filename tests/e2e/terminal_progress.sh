#!/usr/bin/env bash
# The status line during the long steps of a 200 MiB copy, in a real terminal (tmux) taller
# than the screen: CLUSTWIN's cluster transfer at 80x40 and FILETWIN's file copy at 120x50
# show done and total, per cent, rate and the end; the lines that scroll off the screen
# (the source has unreadable clusters, so error lines pile up) are all in the scrollback.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/tmux.sh"

# 200 MiB partitions, 4 KiB clusters; a 150 MiB file on the source.
src=$WORK/src.img
new_disk "$src" 202 "start=2048, size=409600, type=6\n"
format "$src" 2048 409600 16 8
cp "$src" "$WORK/blank.img"
head -c 150M /dev/zero | tr '\0' 'a' >"$WORK/BIG.DAT"
mcopy -i "$(mimg "$src" 2048)" "$WORK/BIG.DAT" ::/
rm "$WORK/BIG.DAT"
# Sectors of 54 clusters inside the file's data cannot be read: 54 error lines.
BAD=failread=100000-100431

# run_both PROG COLS ROWS KEYS: the run in the terminal (keys as they are asked for) and
# the same run with keys from a pipe, for its transcript
run_both() {
  local prog=$1 cols=$2 rows=$3
  cp "$WORK/blank.img" "$WORK/dst.img"
  printf "$4" | "$BIN/$prog" --clock 10:00:00.00 --disk "$src,$BAD" --disk "$WORK/dst.img" >"$WORK/want" 2>&1 || true
  cp "$WORK/blank.img" "$WORK/dst.img"
  term_start "$cols" "$rows" "$BIN/$prog --clock 10:00:00.00 --disk $src,$BAD --disk $WORK/dst.img"
  wait_screen '^Please select the source drive now'
  STATUS_BEFORE=$(screen_text | grep '^80h ' || true)
  keys c Enter
  wait_screen '^Please select the destination drive now' && keys d Enter
  wait_screen 'any other key to abort ->$' && keys y
}

# stream_has TEXT: the terminal was sent a status line with TEXT
stream_has() { tr '\033' '\n' <"$WORK/stream" | grep -q -- "$1"; }

run_both clustwin 80 40 'c\rd\ryynn'
expect_eq "80x40: before the copy the status line names the disks" \
  "80h $src  81h $WORK/dst.img" "$STATUS_BEFORE"
wait_screen '^Transfer unused clusters?$' && keys y
wait_screen '^Transfer partition sector code?$' && keys n
wait_screen '^Transfer boot sector code?$' && keys n
wait_rc
expect_eq "80x40: CLUSTWIN ends reporting the failed reads" 3 "$RC"
total=$(( $(grep -o 'from: *2 to *[0-9]*' "$WORK/want" | grep -o '[0-9]*$') - 1 ))
check "... the status line showed the transfer going, with its total" \
  stream_has "Xfer_Clusters: [0-9]*/$total clusters  [0-9]*%"
check "... and its end, with the rate" \
  stream_has "Xfer_Clusters: $total/$total clusters  100%  [0-9.]* MiB/s  done in [0-9]*:[0-9][0-9]"
check "... 54 error lines" test "$(grep -c 'Error!' "$WORK/want")" = 54
all_text | strip_blank >"$WORK/got"
check "... every line it wrote is in the scrollback or on the screen, in order" \
  diff <(strip_blank <"$WORK/want") "$WORK/got"

run_both filetwin 120 50 'c\rd\rynn'
wait_screen '^Transfer partition sector code?$' && keys n
wait_screen '^Transfer boot sector code?$' && keys n
wait_rc
expect_eq "120x50: FILETWIN ends reporting the failed reads" 3 "$RC"
check "... the status line showed the copy going, with its total in MiB" \
  stream_has "CopyFiles: [0-9.]*/150.0 MiB  [0-9]*%"
check "... and its end" stream_has "CopyFiles: 150.0/150.0 MiB  100%  [0-9.]* MiB/s  done in"
all_text | strip_blank >"$WORK/got"
check "... every line it wrote is in the scrollback or on the screen, in order" \
  diff <(strip_blank <"$WORK/want") "$WORK/got"
check "... no status line is left behind" test -z "$(grep -e '^80h ' -e 'CopyFiles:' "$WORK/got")"
finish
