#!/usr/bin/env bash
# Both copiers with a failing read, then a failing write, at every class of sector a run
# touches: each failure is reported (exit 3) or refused before writing, and no byte lands
# where it does not belong (fault_sweep.py says what is checked).
source "$(dirname "$0")/../lib/fatimg.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
python3 "$(dirname "$0")/fault_sweep.py" "$BIN" "$WORK"
