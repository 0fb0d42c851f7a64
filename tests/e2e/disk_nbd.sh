#!/usr/bin/env bash
# Disks served over NBD: nbdkit and qemu-nbd on unix sockets and on localhost TCP give the
# same copies and rows as raw files; injected errors, a flush that fails and a server
# killed mid-copy are reported failed transfers, with an end; TLS with a PSK file or with
# certificates made here serves a copy, and a server that cannot be verified is refused
# before any sector moves.
source "$(dirname "$0")/../lib/fatimg.sh"
source "$(dirname "$0")/filetwin_lib.bash"
for tool in nbdkit qemu-nbd qemu-img psktool certtool; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

SERVERS=()
trap 'for p in "${SERVERS[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

# serve NAME COMMAND...: start a server in the foreground of a background job, its pid file
# $WORK/NAME.pid; returns once it accepts connections. The job's pid is in $SERVER.
serve() {
  local name=$1 _
  shift
  rm -f "$WORK/$name.pid"
  "$@" 2>"$WORK/$name.log" &
  SERVER=$!
  SERVERS+=("$SERVER")
  for _ in $(seq 200); do [ -s "$WORK/$name.pid" ] && return; sleep 0.05; done
  echo "the server $name did not start"; return 1
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
unix_uri() { echo "nbd+unix:///?socket=$WORK/$1.sock"; }

fill_tree "$WORK/tree"
src=$WORK/src.img dst=$WORK/dst.img
make_source "$src" 16 4 "$WORK/tree"
make_volume "$dst" 32 1
cp "$src" "$WORK/src.before"
cp "$dst" "$WORK/empty.img"
run_filetwin "$WORK/raw.out" 'c\rd\rYnn' --disk "$src" --disk "$dst"
expect_eq "raw: exit status" 0 "$RC"
cp "$dst" "$WORK/want.img"
cluspan_raw=$("$BIN/cluspan" --disk "$src" c:)
size=$(stat -c %s "$dst")

# The source from nbdkit's file plugin, read-only; the destination in nbdkit's memory.
serve src nbdkit -f -r -U "$WORK/src.sock" -P "$WORK/src.pid" file "$src"
srcsrv=$SERVER
serve mem nbdkit -f -U "$WORK/mem.sock" -P "$WORK/mem.pid" memory "$size"
qemu-img convert -n -f raw -O raw "$WORK/empty.img" "$(unix_uri mem)"
run_filetwin "$WORK/nbd.out" 'c\rd\rYnn' --disk "$(unix_uri src)" --disk "$(unix_uri mem)"
expect_eq "unix socket: exit status" 0 "$RC"
check "unix socket: the transcript is the raw copy's" diff "$WORK/raw.out" "$WORK/nbd.out"
qemu-img convert -f raw -O raw "$(unix_uri mem)" "$WORK/got.img"
check "unix socket: the copy is the raw copy, byte for byte" cmp -s "$WORK/want.img" "$WORK/got.img"
check "unix socket: the source is unchanged" cmp -s "$src" "$WORK/src.before"
stop "$SERVER"

# One export attached twice would be two drives on the same sectors: refused.
RC=0
"$BIN/cluspan" --disk "$(unix_uri src)" --disk "$(unix_uri src)" c: >/dev/null 2>"$WORK/twice.err" ||
  RC=$?
expect_eq "an export attached twice: exit status 2" 2 "$RC"
check "an export attached twice: refused" grep -q "is already attached as disk 80h" "$WORK/twice.err"

# qemu-nbd on localhost TCP, serving a qcow2 image.
qemu-img convert -f raw -O qcow2 "$src" "$WORK/src.qcow2"
port=$(free_port)
serve qemu qemu-nbd -t -r -f qcow2 -b 127.0.0.1 -p "$port" --pid-file="$WORK/qemu.pid" "$WORK/src.qcow2"
expect_eq "localhost TCP: CLUSPAN reads the raw image's rows" "$cluspan_raw" \
  "$("$BIN/cluspan" --disk "nbd://127.0.0.1:$port" c:)"
stop "$SERVER"
RC=0
"$BIN/cluspan" --disk "nbd://127.0.0.1:$port" c: >/dev/null 2>"$WORK/gone.err" || RC=$?
expect_eq "no server: exit status 2" 2 "$RC"
check "no server: the message names the URI" grep -q "cannot connect to 'nbd://127.0.0.1:$port'" "$WORK/gone.err"

# nbdkit's error filter: every write fails; then reads fail from the moment FILETWIN waits
# for its first key (it has read the drive table by then).
cp "$WORK/empty.img" "$WORK/werr.img"
serve err nbdkit -f -U "$WORK/err.sock" -P "$WORK/err.pid" --filter=error file "$WORK/werr.img" \
  error-pwrite=EIO error-pwrite-rate=100%
run_filetwin "$WORK/werr.out" 'c\rd\rYnn' --disk "$(unix_uri src)" --disk "$(unix_uri err)"
expect_eq "writes fail: exit status 3" 3 "$RC"
check "writes fail: reported as write faults" grep -q '^Error! Writing .* status CCh$' "$WORK/werr.out"
check "writes fail: the run goes to its end" grep -q '^Elapsed ticks = ' "$WORK/werr.out"
check "writes fail: the server's error on standard error" \
  grep -q "$(unix_uri err)'.*Input/output error" "$WORK/werr.out.err"
check "writes fail: nothing was written" cmp -s "$WORK/werr.img" "$WORK/empty.img"
stop "$SERVER"

# waiting_for_key PID: the program waits, with no time-out, for input
waiting_for_key() {
  local _ nr timeout
  for _ in $(seq 200); do
    nr="" timeout=""
    read -r nr _ _ timeout _ 2>/dev/null <"/proc/$1/syscall" || true
    [ "$nr" = 7 ] && [ "$timeout" = 0xffffffff ] && return
    sleep 0.05
  done
  return 1
}
serve rerr nbdkit -f -r -U "$WORK/rerr.sock" -P "$WORK/rerr.pid" --filter=error file "$src" \
  error-pread=EIO error-pread-rate=100% error-pread-file="$WORK/inject"
rm -f "$WORK/keys.fifo"
mkfifo "$WORK/keys.fifo"
cp "$WORK/empty.img" "$dst"
"$BIN/filetwin" --clock 10:00:00.00 --disk "$(unix_uri rerr)" --disk "$dst" \
  <"$WORK/keys.fifo" >"$WORK/rerr.out" 2>"$WORK/rerr.err" &
copier=$!
exec 7>"$WORK/keys.fifo"
check "reads fail: FILETWIN waits for its first key" waiting_for_key $copier
touch "$WORK/inject"
printf 'c\rd\rYnn' >&7
exec 7>&-
RC=0
wait $copier || RC=$?
# The source's boot sector is read again once the drives are chosen: that fails, and
# FILETWIN stops there.
check "reads fail: the failure is reported with its status" grep -q 'status 10h' "$WORK/rerr.out"
check "reads fail: the run ends (no time-out)" test "$RC" -lt 124
check "reads fail: nothing was written" cmp -s "$dst" "$WORK/empty.img"
rm "$WORK/inject"
expect_eq "reads fail: with the fault gone the rows are right" "$cluspan_raw" \
  "$("$BIN/cluspan" --disk "$(unix_uri rerr)" c:)"
stop "$SERVER"

# A flush the server refuses: the copy went through, but it is not known to be on the disk.
cp "$WORK/empty.img" "$WORK/flush.img"
f=$WORK/flush.img
serve flush nbdkit -f -U "$WORK/flush.sock" -P "$WORK/flush.pid" eval \
  get_size="stat -c %s $f" can_write='exit 0' can_flush='exit 0' \
  pread="dd if=$f iflag=skip_bytes,count_bytes skip=\$4 count=\$3 status=none" \
  pwrite="dd of=$f oflag=seek_bytes conv=notrunc seek=\$4 status=none" \
  flush='echo "EIO the disk refused to flush" >&2; exit 1'
run_filetwin "$WORK/flush.out" 'c\rd\rYnn' --disk "$src" --disk "$(unix_uri flush)"
expect_eq "flush fails: exit status 3" 3 "$RC"
check "flush fails: a failed transfer in the transcript" \
  grep -q "^Error! Writing to disk 81h failed: sectors .*, status CCh$" "$WORK/flush.out"
check "flush fails: the server's error on standard error" \
  grep -q "flush failed: .*Input/output error$" "$WORK/flush.out.err"
stop "$SERVER"

# A server killed while FILETWIN writes to it: each write takes a second, and the kill comes
# once the first of them has reached the server. Every later transfer fails at once, and
# the run ends.
cp "$WORK/empty.img" "$WORK/slow.img"
serve slow nbdkit -f -U "$WORK/slow.sock" -P "$WORK/slow.pid" --filter=log --filter=delay \
  file "$WORK/slow.img" logfile="$WORK/slow.requests" delay-write=1 delay-zero=1
slow=$SERVER
printf 'c\rd\rYnn' >"$WORK/kill.keys"
RC=0
timeout 120 "$BIN/filetwin" --clock 10:00:00.00 --disk "$src" --disk "$(unix_uri slow)" \
  <"$WORK/kill.keys" >"$WORK/kill.out" 2>"$WORK/kill.err" &
copier=$!
for _ in $(seq 400); do
  grep -qE ' (Write|Zero) ' "$WORK/slow.requests" 2>/dev/null && break
  sleep 0.05
done
kill -9 "$slow" 2>/dev/null || true
wait "$slow" 2>/dev/null || true
wait "$copier" || RC=$?
expect_eq "server killed: exit status 3 (no time-out)" 3 "$RC"
check "server killed: failed writes reported" grep -q '^Error! Writing .* status CCh$' "$WORK/kill.out"
check "server killed: the run goes to its end" grep -q '^Elapsed ticks = ' "$WORK/kill.out"
check "server killed: the lost connection on standard error" grep -q "$(unix_uri slow)'.*failed" "$WORK/kill.err"

# A server that stops answering: with timeout=2 the first write left unanswered for two
# seconds gives the disk up, every later transfer fails at once, and the run ends.
cp "$WORK/empty.img" "$WORK/stall.img"
serve stall nbdkit -f -U "$WORK/stall.sock" -P "$WORK/stall.pid" --filter=delay \
  file "$WORK/stall.img" delay-write=100 delay-zero=100
RC=0
timeout 60 "$BIN/filetwin" --clock 10:00:00.00 --disk "$src" --disk "$(unix_uri stall),timeout=2" \
  <"$WORK/kill.keys" >"$WORK/stall.out" 2>"$WORK/stall.err" || RC=$?
expect_eq "server silent: exit status 3 (no time-out of the test's own)" 3 "$RC"
check "server silent: failed writes reported" grep -q '^Error! Writing .* status CCh$' "$WORK/stall.out"
check "server silent: the time-out on standard error" \
  grep -q "$(unix_uri stall)'.*no answer within 2 seconds" "$WORK/stall.err"
stop "$SERVER"

# TLS with a PSK file on a unix socket: the right key serves a copy; a wrong key, no TLS at
# all and a server without TLS are refused.
psktool -u alice -p "$WORK/keys.psk" >/dev/null
psktool -u alice -p "$WORK/wrong.psk" >/dev/null
cp "$WORK/empty.img" "$WORK/tlsfile.img"
serve tls nbdkit -f --tls=require --tls-psk="$WORK/keys.psk" -U "$WORK/tls.sock" \
  -P "$WORK/tls.pid" file "$WORK/tlsfile.img"
tlsuri() { echo "nbds+unix://alice@/?socket=$WORK/tls.sock&tls-psk-file=$1"; }
run_filetwin "$WORK/tls.out" 'c\rd\rYnn' --disk "$src" --disk "$(tlsuri "$WORK/keys.psk")"
expect_eq "PSK: exit status" 0 "$RC"
check "PSK: the transcript is the raw copy's" diff "$WORK/raw.out" "$WORK/tls.out"
check "PSK: the copy is the raw copy, byte for byte" cmp -s "$WORK/want.img" "$WORK/tlsfile.img"
refuse() {
  local name=$1 want=$2
  shift 2
  RC=0
  "$BIN/cluspan" "$@" c: >"$WORK/refuse.out" 2>"$WORK/refuse.err" || RC=$?
  expect_eq "$name: exit status 2" 2 "$RC"
  check "$name: refused before the program starts" test ! -s "$WORK/refuse.out"
  check "$name: the reason" grep -q -- "$want" "$WORK/refuse.err"
}
refuse "PSK: a wrong key" "cannot connect to 'nbds+unix://" --disk "$(tlsuri "$WORK/wrong.psk")"
refuse "TLS server, plain client" "requires TLS" --disk "nbd+unix:///?socket=$WORK/tls.sock"
stop "$SERVER"
serve plain nbdkit -f -r -U "$WORK/plain.sock" -P "$WORK/plain.pid" file "$src"
refuse "nbds to a server without TLS" "refused TLS" \
  --disk "nbds+unix://alice@/?socket=$WORK/plain.sock&tls-psk-file=$WORK/keys.psk"
stop "$SERVER"

# TLS with X.509 certificates on localhost TCP: a CA and a server certificate made here.
pki=$WORK/pki
mkdir -p "$pki/server" "$pki/client" "$pki/stranger"
printf 'cn = Test CA\nca\ncert_signing_key\nexpiration_days = 2\n' >"$pki/ca.info"
printf 'cn = localhost\ndns_name = localhost\ntls_www_server\nencryption_key\nsigning_key\nexpiration_days = 2\n' >"$pki/server.info"
certtool --generate-privkey --key-type=ecdsa --outfile "$pki/ca-key.pem" 2>/dev/null
certtool --generate-self-signed --load-privkey "$pki/ca-key.pem" --template "$pki/ca.info" \
  --outfile "$pki/server/ca-cert.pem" 2>/dev/null
certtool --generate-privkey --key-type=ecdsa --outfile "$pki/server/server-key.pem" 2>/dev/null
certtool --generate-certificate --load-privkey "$pki/server/server-key.pem" \
  --load-ca-certificate "$pki/server/ca-cert.pem" --load-ca-privkey "$pki/ca-key.pem" \
  --template "$pki/server.info" --outfile "$pki/server/server-cert.pem" 2>/dev/null
cp "$pki/server/ca-cert.pem" "$pki/client/"
certtool --generate-privkey --key-type=ecdsa --outfile "$pki/other-key.pem" 2>/dev/null
certtool --generate-self-signed --load-privkey "$pki/other-key.pem" --template "$pki/ca.info" \
  --outfile "$pki/stranger/ca-cert.pem" 2>/dev/null
port=$(free_port)
serve x509 nbdkit -f -r --tls=require --tls-certificates="$pki/server" -i 127.0.0.1 -p "$port" \
  -P "$WORK/x509.pid" file "$src"
expect_eq "certificates: CLUSPAN reads the raw image's rows" "$cluspan_raw" \
  "$("$BIN/cluspan" --disk "nbds://localhost:$port/?tls-certificates=$pki/client" c:)"
refuse "certificates: a server our CA did not sign" "certificate verification" \
  --disk "nbds://localhost:$port/?tls-certificates=$pki/stranger"
refuse "certificates: a host name the certificate does not name" "cannot connect" \
  --disk "nbds://127.0.0.1:$port/?tls-certificates=$pki/client"
# libnbd would fall back to the system's CAs without checking the server at all.
refuse "certificates: no CA certificate to check with" "no CA certificate" \
  --disk "nbds://localhost:$port/"
refuse "certificates: a directory without ca-cert.pem" "no CA certificate" \
  --disk "nbds://localhost:$port/?tls-certificates=$WORK"
refuse "certificates over a unix socket" "give a PSK file" \
  --disk "nbds+unix:///?socket=$WORK/none.sock&tls-certificates=$pki/client"
stop "$SERVER"
check "the source image is unchanged" cmp -s "$src" "$WORK/src.before"
stop "$srcsrv"

finish
