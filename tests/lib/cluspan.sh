# What CLUSPAN should print for a volume, worked out from the image's own bytes: the
# partition entry, the boot sector fields, the BIOS geometry rule of the emulated PC, and
# the clusters that mtools reports for the files it copied. Source after fatimg.sh.

# le IMG BYTE_OFFSET WIDTH: an unsigned little-endian field of the image
le() { od -An --endian=little -t u"$3" -j "$2" -N "$3" "$1" | tr -d ' '; }

# put IMG BYTE_OFFSET HEX_BYTES...: overwrite bytes in place ("put img 510 55 aa")
put() {
  local img=$1 off=$2 s="" b
  shift 2
  for b in "$@"; do s+="\\x$b"; done
  printf "%b" "$s" | dd of="$img" bs=1 seek="$off" conv=notrunc status=none
}

# put32 IMG BYTE_OFFSET VALUE / put16 / put12 (FAT12 entry N of the FAT at BYTE_OFFSET)
put32() { put "$1" "$2" $(printf '%02x %02x %02x %02x' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255))); }
put16() { put "$1" "$2" $(printf '%02x %02x' $(($3 & 255)) $(($3 >> 8 & 255))); }
put12() {
  local img=$1 fat=$2 n=$3 v=$4 at=$(($2 + $3 * 3 / 2)) old
  old=$(le "$img" "$at" 2)
  if ((n % 2 == 0)); then v=$(((old & 0xF000) | v)); else v=$(((old & 0x000F) | v << 4)); fi
  put16 "$img" "$at" "$v"
}

# geometry IMG: "HEADS SECTORS" as the emulated BIOS reports them for the image
geometry() {
  local img=$1 j e
  if [ "$(le "$img" 510 2)" = 43605 ]; then
    for j in 0 1 2 3; do
      e=$((446 + 16 * j))
      if [ "$(le "$img" $((e + 4)) 1)" != 0 ] && (($(le "$img" $((e + 6)) 1) & 63)); then
        echo "$(($(le "$img" $((e + 5)) 1) + 1)) $(($(le "$img" $((e + 6)) 1) & 63))"
        return
      fi
    done
  fi
  local total=$(($(stat -c %s "$img") / 512)) m=$((1024 * 16 * 63))
  if ((total <= m)); then echo "16 63"; elif ((total <= 2 * m)); then echo "32 63"
  elif ((total <= 4 * m)); then echo "64 63"; elif ((total <= 8 * m)); then echo "128 63"
  else echo "255 63"; fi
}

# logicals IMG: "RECORD START" of each logical volume of the first extended partition,
# in chain order (RECORD: the sector of the extended boot record holding its entry)
logicals() {
  local img=$1 j t ext="" ebr
  for j in 0 1 2 3; do
    t=$(le "$img" $((446 + 16 * j + 4)) 1)
    if [ "$t" = 5 ] || [ "$t" = 15 ]; then ext=$(le "$img" $((446 + 16 * j + 8)) 4); break; fi
  done
  [ -n "$ext" ] || return 0
  ebr=$ext
  while :; do
    echo "$ebr $((ebr + $(le "$img" $((ebr * 512 + 446 + 8)) 4)))"
    t=$(le "$img" $((ebr * 512 + 462 + 4)) 1)
    [ "$t" = 5 ] || [ "$t" = 15 ] || break
    ebr=$((ext + $(le "$img" $((ebr * 512 + 462 + 8)) 4)))
  done
}

# span IMG START PATH...: "FIRST LAST", the lowest and highest cluster that mshowfat
# reports for the given files and directories of the volume at START
span() {
  local img=$1 start=$2
  shift 2
  mshowfat -i "$(mimg "$img" "$start")" "$@" | sed 's/^[^<]*//' | grep -oE '[0-9]+' |
    sort -n | sed -n '1p;$p' | tr '\n' ' ' | sed 's/ $//'
}

# row IMG BIOS_DRIVE RECORD ENTRY START FATBITS CLUSTER: the report row of CLUSTER on the
# volume at absolute sector START, whose partition entry is ENTRY of the sector RECORD
row() {
  local img=$1 drv=$2 rec=$3 j=$4 start=$5 bits=$6 n=$7 h s b spc res nf fs base
  read -r h s < <(geometry "$img")
  b=$((start * 512))
  spc=$(le "$img" $((b + 13)) 1)
  res=$(le "$img" $((b + 14)) 2)
  nf=$(le "$img" $((b + 16)) 1)
  if [ "$bits" = 32 ]; then
    fs=$(le "$img" $((b + 36)) 4)
    base=$((res + nf * fs - 2 * spc))
  else
    fs=$(le "$img" $((b + 22)) 2)
    base=$((res + 2 * fs + $(le "$img" $((b + 17)) 2) / 16 - 2 * spc))
  fi
  local e=$((rec * 512 + 446 + 16 * j)) sh sb sc
  sh=$(le "$img" $((e + 1)) 1)
  sb=$(le "$img" $((e + 2)) 1)
  sc=$(le "$img" $((e + 3)) 1)
  local l=$((base + n * spc))
  local a=$((l + ((sc | (sb & 192) << 2) * h + sh) * s + (sb & 63) - 1))
  local cyl=$((a / (h * s))) head=$((a % (h * s) / s)) sec=$((a % s + 1))
  printf '%7d  %10d  %3d  %4d  %3d  %3d  %10d\n' "$n" "$l" "$drv" "$cyl" "$head" "$sec" \
    $(((cyl * h + head) * s + sec - 1))
}

# report LETTER FIRST_ROW LAST_ROW: CLUSPAN's whole output for a drive with used clusters
report() {
  printf '\nThe following information describes the first and last\n'
  printf 'used clusters on logical drive %s:\n\n' "$1"
  printf 'Clstr    LogicalSec  Drv  Pcyl  Phd  Psec  Pabsolute\n%s\n%s\n' "$2" "$3"
}

NO_USED=$'\nNo used clusters found on this logical drive.'
USAGE=$'\nCLUSPAN drive\n\n  where drive is the letter of the drive to search'
# The line on standard error after the usage text; USAGE_2 is both, as 2>&1 captures them.
HINT="cluspan: disks are attached with --disk FILE before the program's own arguments (see cluspan --help)"
USAGE_2="$USAGE"$'\n'"$HINT"

# fill DIR NAME BYTES...: files of repeatable content
fill() {
  local dir=$1
  shift
  mkdir -p "$dir"
  while [ $# -gt 1 ]; do
    head -c "$2" /dev/zero | tr '\0' "${1:0:1}" >"$dir/$1"
    shift 2
  done
}
