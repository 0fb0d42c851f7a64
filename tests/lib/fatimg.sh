# Helpers for the end-to-end tests: build PC hard-disk images with sfdisk, mkfs.fat and
# mcopy, and check them afterwards with fsck.fat and mtools. Source this file.
set -euo pipefail
export MTOOLS_SKIP_CHECK=1
export MTOOLS_NO_VFAT=0

BIN=${1:?usage: script BIN_DIR}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/e2e.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILS=0

for tool in sfdisk mkfs.fat fsck.fat mcopy mdir; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# new_disk IMG MiB "sfdisk script lines"
new_disk() {
  rm -f "$1"
  truncate -s "$2"M "$1"
  printf 'label: dos\n%b' "$3" | sfdisk -q "$1"
}

# format IMG START SECTORS FATBITS SPC [more mkfs.fat options] (the volume fills the
# partition; volume serial fixed for repeatable images)
format() {
  local img=$1 start=$2 sectors=$3 bits=$4 spc=$5
  shift 5
  mkfs.fat -F "$bits" -s "$spc" -i 1234ABCD --offset "$start" -h "$start" "$@" "$img" \
    $((sectors / 2)) >/dev/null 2>&1
}

# seeded_bytes SEED COUNT: COUNT bytes of repeatable pseudo-random data on standard output,
# so a failing run can be repeated byte for byte
seeded_bytes() {
  python3 -c 'import random, sys; random.seed(int(sys.argv[1])); sys.stdout.buffer.write(random.randbytes(int(sys.argv[2])))' "$1" "$2"
}

# mimg IMG START: the mtools image argument for the volume at sector START
mimg() { echo "$1@@$(($2 * 512))"; }

# extract IMG START SECTORS OUT: copy a partition out of an image
extract() { dd if="$1" of="$4" bs=512 skip="$2" count="$3" status=none; }

# fsck_clean IMG START SECTORS: fsck.fat -n finds nothing on the volume
fsck_clean() {
  local part=$WORK/fsck.$$.img
  extract "$1" "$2" "$3" "$part"
  local out
  if ! out=$(fsck.fat -n "$part" 2>&1); then
    echo "fsck.fat found problems:"; echo "$out"; rm -f "$part"; return 1
  fi
  rm -f "$part"
}

# check NAME COMMAND...: run a check, report it, count failures
check() {
  local name=$1; shift
  if "$@"; then echo "ok   - $name"; else echo "FAIL - $name"; FAILS=$((FAILS + 1)); fi
}

# expect_eq NAME EXPECTED ACTUAL
expect_eq() {
  if [ "$2" == "$3" ]; then
    echo "ok   - $1"
  else
    echo "FAIL - $1"; echo "--- expected"; printf '%s\n' "$2"; echo "--- actual"; printf '%s\n' "$3"
    FAILS=$((FAILS + 1))
  fi
}

finish() {
  if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
  echo "all checks passed"
}
