# Helpers for the tests that run the programs in a real terminal: a private tmux server
# (source fatimg.sh first). Every wait is bounded and generous; nothing is timed.
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
# Each terminal is a tmux server of its own: a server being shut down never meets the next.
TMUX_RUNS=0
printf 'set -g history-limit 50000\nset -g default-terminal screen\n' >"$WORK/tmux.conf"
tm() { tmux -L "e2e-$$-$TMUX_RUNS" -f "$WORK/tmux.conf" "$@"; }
tm_next() {
  tm kill-server 2>/dev/null || true
  TMUX_RUNS=$((TMUX_RUNS + 1))
}
trap 'tm kill-server 2>/dev/null; rm -rf "$WORK"' EXIT

# term_start COLS ROWS COMMAND: COMMAND (a shell command line) in a new terminal of that
# size; its exit status goes to $WORK/rc and everything written to the terminal to
# $WORK/stream.
term_start() {
  tm_next
  rm -f "$WORK/rc" "$WORK/stream"
  tm new-session -d -x "$1" -y "$2" -s t \
    "sleep 0.3; $3; echo \$? >$WORK/rc.new; mv $WORK/rc.new $WORK/rc; exec sleep 600"
  tm pipe-pane -t t "cat >>$WORK/stream"
}

# term_shell COLS ROWS: an interactive shell with job control, prompt "$ "
term_shell() {
  tm_next
  tm new-session -d -x "$1" -y "$2" -s t "env PS1='$ ' bash --norc --noprofile -i"
  wait_screen '^\$$'
}

screen_text() { tm capture-pane -p -t t; }
screen_colours() { tm capture-pane -p -e -t t; }
# Everything the terminal holds: its scrollback, then the screen.
all_text() { tm capture-pane -p -S - -E - -t t; }

# wait_screen REGEX: until a line on the terminal's screen matches (at most 60 s)
wait_screen() {
  local i
  for i in $(seq 600); do
    screen_text | grep -q -- "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for /$1/ on the screen:"
  screen_text
  return 1
}

# wait_rc: until the command started by term_start has ended (at most 300 s); RC is its status
wait_rc() {
  local i
  for i in $(seq 3000); do
    [ -f "$WORK/rc" ] && { RC=$(cat "$WORK/rc"); return 0; }
    sleep 0.1
  done
  echo "timed out waiting for the program to end"
  RC=timeout
  return 1
}

# keys KEY...: tmux key names or text, sent to the terminal
keys() { tm send-keys -t t "$@"; }

# strip_blank: without the blank lines at the start and at the end
strip_blank() { sed -e '/./,$!d' | tac | sed -e '/./,$!d' | tac; }
