#!/usr/bin/env bash
# The copiers' screen in a real terminal (tmux): at 80x25 every line the program wrote is
# in the terminal's scrollback or on its screen, in order, exactly as the transcript has
# it, and the final screen is the --screen dump's; colours, and reverse video with
# NO_COLOR; the status line in a taller terminal; a window that holds the cursor's row at
# 80x24, where a whole copy can be driven; a resize redrawn and cut, never scrambled; too
# narrow a terminal and TERM=dumb refused.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/copier.sh"
source "$(dirname "$0")/../lib/tmux.sh"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

bash "$ROOT/scripts/make-demo-images.sh" "$WORK/demo" >/dev/null
fresh() { cp "$WORK/demo/disk1.img" "$WORK/a.img"; cp "$WORK/demo/disk2.img" "$WORK/b.img"; }
FT="$BIN/filetwin --clock 10:00:00.00 --disk $WORK/a.img --disk $WORK/b.img"

# The transcript of the same run, keys from a pipe.
fresh
printf 'c\rd\ryn' | $FT >"$WORK/want" 2>&1

# drive_copy: answers FILETWIN's questions as they appear on the screen
drive_copy() {
  wait_screen '^Please select the source drive now' && keys c Enter &&
    wait_screen '^Please select the destination drive now' && keys d Enter &&
    wait_screen 'any other key to abort ->$' && keys y &&
    wait_screen '^Transfer partition sector code?$' && keys n
}

fresh
term_start 80 25 "$FT --screen $WORK/dump"
wait_screen '^Please select the source drive now'
check "80x25: the source bar is coloured (bright white on blue)" \
  grep -q $'44m    C         FAT16' <<<"$(screen_colours | sed -n 6p)"
check "... no status line: the screen has every row" test "$(screen_text | wc -l)" = 25
drive_copy
wait_rc
expect_eq "80x25: the run ends as it does with a pipe" 0 "$RC"
all_text | strip_blank >"$WORK/got"
check "... every line it wrote is in the scrollback or on the screen, in order" \
  diff "$WORK/want" "$WORK/got"
check "... the final screen is the --screen dump's" \
  diff <(sed -n 1,25p "$WORK/dump" | strip_blank) <(tail -n "$(sed -n 1,25p "$WORK/dump" | strip_blank | wc -l)" "$WORK/got")
check "... the status line never reached the transcript or the dump" \
  test -z "$(grep -h '80h ' "$WORK/want" "$WORK/dump")"

# NO_COLOR: the bars in reverse video.
fresh
term_start 80 25 "NO_COLOR=1 $FT"
wait_screen '^Please select the source drive now'
row=$(screen_colours | sed -n 6p)
check "NO_COLOR: the source bar is in reverse video, without colour" \
  test -n "$(grep $'7m    C         FAT16' <<<"$row")" -a -z "$(grep '4[0-7]m' <<<"$row")"
keys Escape
wait_rc

# A taller and wider terminal: the status line names the disks below the screen (the
# line FILETWIN wrote before it cleared the screen stays above it).
fresh
term_start 100 30 "$FT"
wait_screen '^Please select the source drive now'
expect_eq "100x30: the status line below the screen names each disk's file" \
  "Calling FileTwin.Init/80h $WORK/a.img  81h $WORK/b.img" "$(screen_text | sed -n '1p;27p' | paste -sd/)"
# A resize: redrawn; narrower than the screen, every row cut at the new width.
tm resize-window -t t -x 50 -y 28
wait_screen '^  Drive    File System    Int13 Drive    Size (MB)$'
check "resized to 50x28: the rows are cut at 50 columns, in place" \
  test "$(screen_text | sed -n 11p)" = "Please select the source drive now (ESC to cancel)"
tm resize-window -t t -x 90 -y 27
wait_screen '^  Drive    File System    Int13 Drive    Size (MB)    SPC$'
expect_eq "resized to 90x27: whole again, the status line on row 27" \
  "80h $WORK/a.img  81h $WORK/b.img" "$(screen_text | sed -n 27p)"
keys Escape
wait_rc
check "... Esc still ends it (exit 0)" test "$RC" = 0

# 80x24: a window of 24 rows that holds the cursor's row; each prompt is visible while
# the program waits for its answer, and the whole copy goes through.
fresh
term_start 80 24 "$FT"
check "80x24: every prompt was on the screen while it waited" drive_copy
wait_rc
expect_eq "80x24: the copy ends well" 0 "$RC"
check "... the heading, cut from view with the rows above the window, is in the scrollback" \
  grep -q '^  Drive    File System    Int13 Drive    Size (MB)    SPC$' <(all_text)
check "... the last line is on the screen" grep -q '^Elapsed ticks = 0, time = 0.00$' <(screen_text)
check "... and the copy is sound" fsck_copy_ok "$WORK/b.img" 2048 174667

# Refusals: one line on standard error, exit 2, nothing drawn.
term_start 79 30 "$FT 2>$WORK/err"
wait_rc
expect_eq "79 columns: refused with exit 2" 2 "$RC"
expect_eq "... naming the size needed and found" \
  "filetwin: the screen needs a terminal of at least 80 columns; this one is 79x30" "$(cat "$WORK/err")"
term_start 80 25 "TERM=dumb $FT 2>$WORK/err"
wait_rc
expect_eq "TERM=dumb: refused with exit 2" 2 "$RC"
check "... saying it cannot place the cursor" \
  grep -q "^filetwin: the screen needs a terminal of at least 80 columns that can place the cursor; this one is 80x25 and TERM=dumb cannot place the cursor$" "$WORK/err"
finish
