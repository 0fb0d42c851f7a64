#!/usr/bin/env bash
# CLUSMAP on volumes with faults written into their FATs: a cross-link and a lost chain are
# counted, a directory chain that loops ends with a line naming it; piped, the report is
# the summary alone; bad command lines and a picture over a disk are refused.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/../lib/cluspan.sh"

START=2048
SECTORS=40000
field() { sed -n "s/^$2: //p" <<<"$1"; }

# fat16_set IMG N VALUE: entry N of both FATs of the FAT16 volume at START
fat16_set() {
  local b=$((START * 512)) res fs
  res=$(le "$1" $((b + 14)) 2)
  fs=$(le "$1" $((b + 22)) 2)
  put16 "$1" $(((START + res) * 512 + 2 * $2)) "$3"
  put16 "$1" $(((START + res + fs) * 512 + 2 * $2)) "$3"
}
# clusters IMG PATH: the clusters of a file or directory, in chain order, as mshowfat shows
clusters() {
  mshowfat -i "$(mimg "$1" $START)" "$2" | sed 's/^[^<]*//' | grep -oE '[0-9]+(-[0-9]+)?' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }'
}

img=$WORK/base.img
new_disk "$img" 22 "start=$START, size=$SECTORS, type=6\n"
format "$img" $START $SECTORS 16 1
m=$(mimg "$img" $START)
fill "$WORK/src" AAAA 5000 BBBB 3000
mcopy -i "$m" "$WORK/src/AAAA" "$WORK/src/BBBB" ::/
mmd -i "$m" ::/SUB
for i in $(seq 1 30); do mcopy -i "$m" "$WORK/src/BBBB" "::/SUB/N$i.TXT"; done

# A cross-link: B's last cluster leads on into A's chain from its fourth cluster; and a
# lost chain of three clusters far beyond the files.
cross=$WORK/cross.img
cp "$img" "$cross"
mapfile -t a < <(clusters "$cross" ::/AAAA)
mapfile -t b < <(clusters "$cross" ::/BBBB)
fat16_set "$cross" "${b[-1]}" "${a[3]}"
fat16_set "$cross" 20000 20001
fat16_set "$cross" 20001 20002
fat16_set "$cross" 20002 65535
out=$("$BIN/clusmap" --disk "$cross" c: 2>&1)
expect_eq "the clusters shared by two files are cross-linked" $((${#a[@]} - 3)) \
  "$(field "$out" "Cross-linked clusters")"
expect_eq "a chain that no entry owns is lost" 3 "$(field "$out" "Lost clusters")"
extract "$cross" $START $SECTORS "$WORK/part.img"
expect_eq "fsck.fat finds as many unused clusters" "Reclaimed 3 unused clusters (1536 bytes)." \
  "$(fsck.fat -n "$WORK/part.img" | grep '^Reclaimed')"

# A directory chain that loops back to its first cluster.
loop=$WORK/loop.img
cp "$img" "$loop"
mapfile -t s < <(clusters "$loop" ::/SUB)
check "SUB has more than one cluster" test "${#s[@]}" -gt 1
fat16_set "$loop" "${s[-1]}" "${s[0]}"
rc=0
out=$(timeout 60 "$BIN/clusmap" --disk "$loop" c: 2>"$WORK/loop.err") || rc=$?
expect_eq "a looping directory chain ends" 0 "$rc"
expect_eq "and says where" "clusmap: C:\\SUB: the chain loops back to cluster ${s[0]}" \
  "$(cat "$WORK/loop.err")"
expect_eq "every entry of the directory is read once" 32 "$(field "$out" Files)"

# Sectors that cannot be read: the FAT ends the run, a directory's cluster is named and
# the map goes on; both end with status 3.
b=$((START * 512))
res=$(le "$img" $((b + 14)) 2)
fs=$(le "$img" $((b + 22)) 2)
rc=0
"$BIN/clusmap" --disk "$img,failread=$((START + res + 1))" c: >"$WORK/fail.out" 2>"$WORK/fail.err" || rc=$?
expect_eq "an unreadable FAT: status 3" 3 "$rc"
expect_eq "and one line" \
  "clusmap: Cannot read the FAT of drive C: at logical sector $res (BIOS status 10h)." \
  "$(cat "$WORK/fail.err")"
sub_sector=$((START + res + 2 * fs + 32 + s[1] - 2))
rc=0
"$BIN/clusmap" --disk "$img,failread=$sub_sector" c: >"$WORK/fail.out" 2>"$WORK/fail.err" || rc=$?
expect_eq "an unreadable directory cluster: status 3" 3 "$rc"
expect_eq "and a line naming it" \
  "clusmap: C:\\SUB: cannot read logical sector $((sub_sector - START)) (BIOS status 10h)" \
  "$(cat "$WORK/fail.err")"
expect_eq "the rest of the map is made (the 16 files of that cluster are not seen)" 16 "$(field "$(cat "$WORK/fail.out")" Files)"

# Piped, the summary alone: plain lines, one "Name: value" each.
out=$("$BIN/clusmap" --disk "$img" C)
expect_eq "piped output is the summary" "Drive: C:
FAT type: FAT16
Cluster size: 512 bytes
Clusters: $(field "$out" Clusters | cut -d' ' -f1) (2 to $(($(field "$out" Clusters | cut -d' ' -f1) + 1)))
Files: 32
Directories: 1
Fragmented files: 0
Fragments of fragmented files: 0
Used clusters: $(field "$out" "Used clusters")
Directory clusters: ${#s[@]}
Lost clusters: 0
Cross-linked clusters: 0
Bad clusters: 0
Free clusters: $(field "$out" "Free clusters")
Used span: 2 to $(($(field "$out" "Used clusters") + 1))
Largest free run: $(field "$out" "Free clusters") clusters from $(($(field "$out" "Used clusters") + 2))
Problems: 0" "$out"

# In a terminal: the map with its legend above the summary; NO_COLOR leaves out the colours.
if command -v script >/dev/null; then
  tty_run() { script -qec "stty cols 100 rows 40; $*" /dev/null | tr -d '\r'; }
  out=$(TERM=xterm tty_run "$BIN/clusmap" --disk "$img" c:)
  check "a terminal shows the map" grep -q '^Cluster map of drive C: FAT16, ' <<<"$out"
  check "with colours" grep -q $'\e\\[0;32m█' <<<"$out"
  check "and the legend" grep -q 'fragmented file' <<<"$out"
  check "then the summary" grep -q '^Problems: 0$' <<<"$out"
  out=$(NO_COLOR=1 TERM=xterm tty_run "$BIN/clusmap" --disk "$img" c:)
  check "NO_COLOR: no escape codes" bash -c '! grep -q $'"'"'\e'"'"' <<<"$1"' _ "$out"
  check "NO_COLOR: the glyphs tell the kinds apart" grep -q '^ *2 ▒*█' <<<"$out"
  lines=$(grep -c '^ *[0-9][0-9]* [█▓▒·░B?X]' <<<"$out")
  check "the map fits the terminal's rows" test "$lines" -ge 4 -a "$lines" -le 40
fi

# A boot sector that leaves no clusters (0 sectors per cluster): an empty map and one line.
zero=$WORK/zero.img
cp "$img" "$zero"
put "$zero" $((START * 512 + 13)) 00
out=$("$BIN/clusmap" --disk "$zero" c: 2>"$WORK/zero.err")
expect_eq "no clusters: an empty map" "Clusters: 0|Used span: none" \
  "$(grep -e '^Clusters' -e '^Used span' <<<"$out" | paste -sd'|')"
expect_eq "no clusters: one line says so" "clusmap: C: the boot sector's layout leaves no clusters" \
  "$(cat "$WORK/zero.err")"

# Refusals, each with a line on standard error and status 2, before anything is read.
sum=$(cksum <"$img")
refuse() {
  local name=$1 want=$2
  shift 2
  local rc=0 err
  err=$("$BIN/clusmap" "$@" 2>&1 >/dev/null) || rc=$?
  expect_eq "$name: status 2" 2 "$rc"
  check "$name: says why" grep -q "$want" <<<"$err"
}
refuse "no drive" "disks are attached with --disk FILE" --disk "$img"
refuse "three arguments" "disks are attached with --disk FILE" --disk "$img" c: a.png b.png
refuse "a drive that is not there" "there is no drive E: (the drives are C: to C:)" --disk "$img" e:
refuse "drive A:" "there is no drive A:" --disk "$img" a:
refuse "no disk at all" "no FAT volume found" c:
refuse "no disk at all: the hint" "disks are attached with --disk FILE" c:
refuse "a picture over the disk" "is one of the disks" --disk "$img" c: "$img"
refuse "a picture over a directory" "is not a file for a picture" --disk "$img" c: "$WORK"
check "the image is unchanged" test "$(cksum <"$img")" = "$sum"
finish
