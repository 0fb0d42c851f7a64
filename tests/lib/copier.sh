# Helpers for the copier tests, on top of fatimg.sh (source that first): a fixed file tree,
# volumes holding it, copier runs with keys from a file, and the checks every copy must pass.
LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
# The interpreter itself: a version manager's wrapper script would add a good part of a
# second to each of the many checks.
FATCHECK="$(python3 -c 'import sys; print(sys.executable)') $LIB/fatcheck.py"
CLOCK=10:00:00.00

# fill_tree DIR: a small tree with subdirectories, a long name, an empty file and files of
# several clusters, all dated alike.
fill_tree() {
  local d=$1 i
  mkdir -p "$d/DOCS/NOTES" "$d/BIN" "$d/EMPTYDIR"
  printf 'Top level file.\r\n' >"$d/README.TXT"
  for i in $(seq 1 30); do printf 'Note %d, written for the copy tests.\r\n' "$i" >"$d/DOCS/NOTES/N$i.TXT"; done
  printf 'Long name contents.\r\n' >"$d/DOCS/A rather long file name.text"
  : >"$d/BIN/EMPTY.DAT"
  # Incompressible, recognisable data of several clusters whatever the cluster size.
  for i in 1 2 3; do
    awk -v n="$i" 'BEGIN { for (k = 0; k < 6000 * n; k++) printf "%07d:%d\n", k * n, n }' >"$d/BIN/DATA$i.BIN"
  done
  find "$d" -exec touch -d '2023-03-04 05:06:08' {} +
}

# blank_disk IMG MiB "sfdisk script lines": new_disk, with each distinct disk partitioned
# once (sfdisk takes a good part of a second) and copied after that.
blank_disk() {
  local key
  key=$(printf '%s|%s' "$2" "$3" | md5sum | cut -c1-16)
  [ -f "$WORK/blank.$key" ] || new_disk "$WORK/blank.$key" "$2" "$3"
  cp "$WORK/blank.$key" "$1"
}

# put_tree IMG START DIR: copy DIR's contents into the root of the volume at START
put_tree() { mcopy -s -m -i "$(mimg "$1" "$2")" "$3"/* ::/; }

# get_tree IMG START DIR: copy the whole volume out into DIR
get_tree() { mkdir -p "$3"; mcopy -s -n -m -i "$(mimg "$1" "$2")" '::/*' "$3"/; }

# run_copier PROG OUT KEYS [OPTION]...: run PROG with KEYS (printf format) as its input and
# the transcript in OUT; the exit status in $RC.
run_copier() {
  local prog=$1 out=$2 keys=$3
  shift 3
  printf "$keys" >"$out.keys"
  RC=0
  "$BIN/$prog" --clock "$CLOCK" "$@" <"$out.keys" >"$out" 2>"$out.err" || RC=$?
}

# fsck_copy_ok IMG START SECTORS: fsck.fat -n finds nothing but a FAT32 free-cluster count
# marked as unknown (which the copier sets on purpose: it does not count the free clusters).
fsck_copy_ok() {
  local part=$WORK/fsck.$$.img out rest
  dd if="$1" of="$part" bs=512 skip="$2" count="$3" conv=sparse status=none
  out=$(fsck.fat -n "$part" 2>&1) || true
  rm -f "$part"
  rest=$(printf '%s\n' "$out" | grep -v -e '^fsck\.fat [0-9.]* (' -e '^$' \
    -e '^[^ ]*: [0-9]* files, [0-9]*/[0-9]* clusters$' -e '^Leaving filesystem unchanged\.$' \
    -e '^Free cluster summary uninitialized (should be [0-9]*)$' || true)
  if [ -n "$rest" ]; then echo "fsck.fat found problems:"; printf '%s\n' "$out"; return 1; fi
}

# same_files IMG START DIR: every file of DIR reads back from the volume identical, and
# the volume holds no other file.
same_files() {
  local got=$WORK/got.$$
  rm -rf "$got"
  get_tree "$1" "$2" "$got" >/dev/null 2>&1 || { echo "mcopy failed"; return 1; }
  diff -r "$3" "$got" || return 1
  rm -rf "$got"
}

# verify_copy NAME SRC SSTART SRC_BEFORE DST DSTART DSECTORS DST_BEFORE TREE [code]: the
# checks of every copy; with "code" the destination disk's partition sector code may differ.
verify_copy() {
  local name=$1 src=$2 ss=$3 sb=$4 dst=$5 ds=$6 dn=$7 db=$8 tree=$9 code=${10:-}
  check "$name: fsck.fat finds nothing" fsck_copy_ok "$dst" "$ds" "$dn"
  check "$name: every file reads back" same_files "$dst" "$ds" "$tree"
  check "$name: same cluster numbers" $FATCHECK same-clusters "$src" "$ss" "$dst" "$ds"
  check "$name: source unchanged" cmp -s "$src" "$sb"
  check "$name: nothing outside the destination changed" \
    $FATCHECK outside-same "$db" "$dst" "$ds" "$dn" $code
}

# summary OUT: the summary lines of a transcript (from "SUMMARY:" to the time)
summary() { sed -n '/^SUMMARY:$/,/^Time = /p' "$1"; }
