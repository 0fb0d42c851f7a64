# Shared by the FILETWIN end-to-end tests (source after fatimg.sh): a source tree with the
# awkward cases, volumes made with sfdisk + mkfs.fat + mcopy, a run with keys from a pipe,
# and the checks every copy must pass.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
VERIFY="python3 $HERE/filetwin_verify.py"
START=2048
LABEL=TWINVOL

# fill_tree DIR: long names and generated short names, zero-byte files, an empty
# directory, a tree 70 levels deep, and files of awkward sizes.
fill_tree() {
  local d=$1 i p
  mkdir -p "$d/DOCS/NOTES" "$d/EMPTY" "$d/SIZES"
  printf 'Top level file.\r\n' >"$d/README.TXT"
  for i in $(seq 1 40); do printf 'Note %d of the tree.\r\n' "$i" >"$d/DOCS/NOTES/N$i.TXT"; done
  printf 'one\r\n' >"$d/DOCS/Long File Name One.txt"
  printf 'two\r\n' >"$d/DOCS/Long File Name Two.txt"
  printf 'a rather long name\r\n' >"$d/DOCS/A rather long file name.text"
  : >"$d/ZERO.DAT"
  : >"$d/DOCS/ZERO2.DAT"
  for i in 1 511 512 513 2047 2049 40000 70000; do
    head -c "$i" /dev/urandom >"$d/SIZES/S$i.BIN"
  done
  p=$d/DEEP
  for i in $(seq 1 70); do p=$p/L$i; done
  mkdir -p "$p"
  printf 'at the bottom\r\n' >"$p/BOTTOM.TXT"
  find "$d" -exec touch -d '2023-03-04 05:06:08' {} +
}

# sectors_for FATBITS SPC: a volume size that gives a sound cluster count for the type (FAT32
# needs 65525 clusters, or mtools takes it for FAT16)
sectors_for() {
  if [ "$1" = 16 ]; then echo $(($2 * 12000 + 600)); else echo $(($2 * 66000 + 4000)); fi
}

# fsck_ok IMG SECTORS: fsck.fat -n finds nothing on the volume at $START (copied out in
# large pieces, holes kept)
fsck_ok() {
  local part=$WORK/fsck.img out
  dd if="$1" of="$part" bs=1M iflag=skip_bytes,count_bytes skip=$((START * 512)) \
    count=$(($2 * 512)) conv=sparse status=none
  if ! out=$(fsck.fat -n "$part" 2>&1); then
    echo "fsck.fat found problems:"; echo "$out"; rm -f "$part"; return 1
  fi
  rm -f "$part"
}

# make_volume IMG FATBITS SPC [EXTRA_MIB]: a disk with one partition from sector 2048 holding
# an empty volume labelled $LABEL
make_volume() {
  local img=$1 bits=$2 spc=$3 sectors type
  sectors=$(sectors_for "$bits" "$spc")
  type=$([ "$bits" = 16 ] && echo 6 || echo c)
  new_disk "$img" $(((START + sectors) / 2048 + 2)) "start=$START, size=$sectors, type=$type\n"
  format "$img" "$START" "$sectors" "$bits" "$spc" -n "$LABEL"
  echo "$sectors" >"$img.sectors"
}

# make_source IMG FATBITS SPC TREE: a volume holding TREE, plus deleted entries and a
# fragmented file
make_source() {
  local img=$1 i m
  make_volume "$1" "$2" "$3"
  m=$(mimg "$img" $START)
  mcopy -s -m -i "$m" "$4"/* ::/
  for i in $(seq 10 29); do head -c 700 /dev/urandom >"$WORK/h$i"; mcopy -i "$m" "$WORK/h$i" ::/DOCS/H$i.TMP; done
  for i in $(seq 10 2 29); do mdel -i "$m" ::/DOCS/H$i.TMP; done
  head -c $(($3 * 1280)) /dev/urandom >"$WORK/frag"
  mcopy -i "$m" "$WORK/frag" ::/DOCS/FRAG.BIN
  $VERIFY fragment "$img" $START DOCS/FRAG.BIN
  mdel -i "$m" ::/README.TXT
  printf 'Top level file, again.\r\n' >"$WORK/readme"
  mcopy -m -i "$m" "$WORK/readme" ::/README.TXT
}

# run_filetwin OUT KEYS [OPTION]...: FILETWIN with KEYS (printf format) on its input and its
# transcript in OUT; the exit status in RC
run_filetwin() {
  local out=$1 keys=$2
  shift 2
  printf "$keys" >"$out.keys"
  RC=0
  "$BIN/filetwin" --clock 10:00:00.00 "$@" <"$out.keys" >"$out" 2>"$out.err" || RC=$?
}

# same_files SRCIMG DSTIMG: mtools reads back every file of both volumes identically
same_files() {
  rm -rf "$WORK/a" "$WORK/b"
  mkdir -p "$WORK/a" "$WORK/b"
  mcopy -s -n -m -i "$(mimg "$1" $START)" '::/*' "$WORK/a/" 2>/dev/null || true
  mcopy -s -n -m -i "$(mimg "$2" $START)" '::/*' "$WORK/b/" 2>/dev/null || true
  diff -r "$WORK/a" "$WORK/b" >/dev/null && [ -n "$(ls "$WORK/a")" ]
}

# copy_checks NAME SRC SRC_BEFORE DST DST_BEFORE OUT: what every good copy must pass
copy_checks() {
  local name=$1 src=$2 srcb=$3 dst=$4 dstb=$5 out=$6
  expect_eq "$name: exit status" 0 "$RC"
  check "$name: run ends with the statistics" grep -q '^Elapsed ticks = ' "$out"
  check "$name: no error reported" bash -c "! grep -q 'Error!' '$out'"
  check "$name: source image unchanged" cmp -s "$src" "$srcb"
  check "$name: nothing outside the destination partition changed" \
    $VERIFY outside-same "$dstb" "$dst" $START "$(cat "$dst.sectors")"
  check "$name: fsck.fat -n finds nothing" fsck_ok "$dst" "$(cat "$dst.sectors")"
  check "$name: entries, order, chains from cluster 2 in walk order, data" \
    $VERIFY copy "$src" $START "$dst" $START
  check "$name: mtools reads every file back identically" same_files "$src" "$dst"
}
