#!/usr/bin/env bash
# The copiers and the signals a terminal user sends, in a real terminal (tmux): Ctrl-Z
# gives the terminal back and `fg` takes it again (arrow keys still move the bar); Ctrl-C
# and SIGTERM end the run with the transcript and --screen written, one line on standard
# error naming the step and the incomplete destination, and the signal's status; with
# standard output piped (| tee) the screen is drawn on the terminal and the log gets the
# plain transcript.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/tmux.sh"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

bash "$ROOT/scripts/make-demo-images.sh" "$WORK/demo" >/dev/null
fresh() { cp "$WORK/demo/disk1.img" "$WORK/a.img"; cp "$WORK/demo/disk2.img" "$WORK/b.img"; }
CT="$BIN/clustwin --clock 10:00:00.00 --disk $WORK/a.img --disk $WORK/b.img"

# Ctrl-Z, then fg: the shell gets a cooked terminal meanwhile; afterwards raw keys again.
fresh
term_shell 80 25
keys "$CT; echo rc=\$?" Enter
wait_screen '^Please select the source drive now'
keys C-z
wait_screen 'Stopped'
keys "stty -a | grep -o -- '-*icanon' | head -n 1" Enter
check "Ctrl-Z: the shell has its cooked terminal back" wait_screen '^icanon$'
keys fg Enter
wait_screen '^Please select the source drive now'
check "fg: the screen is drawn again" test "$(screen_text | sed -n 2p)" = \
  "Select using up & down arrows or drive letters, then hit <Enter>."
keys Down
sleep 0.5
keys Down Enter
wait_screen '^Please select the destination drive now'
check "... arrow keys still move the bar, unechoed: E: is the source" \
  grep -q '^    E         FAT16 .*<- Source drive$' <(screen_text)
check "... and no key was echoed" test -z "$(all_text | grep -F '^[')"
keys Escape
wait_screen '^\$$'
# (the shell drops the rest of a command list that was stopped: ask for the status now)
keys 'echo rc=$?' Enter
check "... Esc ends it as usual" wait_screen '^rc=0$'


# Ctrl-C once the destination has been written (the partition sector code), standard
# output redirected: the screen is drawn on the terminal, the transcript goes to the file.
# (In an interactive shell, which outlives the Ctrl-C, as at a user's terminal.)
fresh
term_shell 80 25
keys "$CT --screen $WORK/dump >$WORK/out 2>$WORK/err" Enter
wait_screen '^Please select the source drive now' && keys c Enter
wait_screen '^Please select the destination drive now' && keys e Enter
wait_screen 'any other key to abort ->$' && keys y
wait_screen '^Transfer unused clusters?$' && keys n
wait_screen '^Transfer partition sector code?$' && keys y
wait_screen '^Transfer boot sector code?$' && keys C-c
wait_screen '^\$$' && keys 'echo rc=$?' Enter
wait_screen '^rc=[0-9]*$'
RC=$(screen_text | sed -n 's/^rc=//p')
expect_eq "Ctrl-C: exit 130" 130 "$RC"
expect_eq "... one line naming the step and the incomplete destination" \
  "clustwin: ended by SIGINT during Xfer_Boot; destination drive E: is incomplete" "$(cat "$WORK/err")"
check "... the transcript is written" \
  test "$(tail -n 3 "$WORK/out" | paste -sd/)" = "Transfer partition sector code? Y/Transferred partition sector code from Int13 drive \$80 to drive \$81/Transfer boot sector code?"
check "... and the --screen dump" grep -q '^Transfer boot sector code?$' "$WORK/dump"
check "... the transcript has no escape codes" test "$(grep -c $'\033' "$WORK/out")" = 0

# SIGTERM before anything was written.
fresh
term_start 80 25 "sh -c 'echo \$\$ >$WORK/pid; exec $CT 2>$WORK/err'"
wait_screen '^Please select the source drive now'
kill -TERM "$(cat "$WORK/pid")"
wait_rc
expect_eq "SIGTERM: exit 143, the step named" \
  "143/clustwin: ended by SIGTERM during Init" "$RC/$(cat "$WORK/err")"

# | tee: the prompts are on the terminal, the log is the plain transcript.
fresh
printf 'c\re\rynnn' | $CT >"$WORK/want" 2>&1
fresh
term_start 80 25 "$CT | tee $WORK/log >/dev/null"
wait_screen '^Please select the source drive now' && keys c Enter
wait_screen '^Please select the destination drive now' && keys e Enter
wait_screen 'any other key to abort ->$' && keys y
wait_screen '^Transfer unused clusters?$' && keys n
wait_screen '^Transfer partition sector code?$' && keys n
wait_screen '^Transfer boot sector code?$' && keys n
wait_rc
check "| tee: every prompt was on the terminal, and the run ends well" test "$RC" = 0
check "... the log is the transcript" diff "$WORK/want" "$WORK/log"
finish
