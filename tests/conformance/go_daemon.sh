#!/usr/bin/env bash
# The tool against a daemon of a second protocol stack (grpc-go): the Go
# daemon of the benchmark kit, serving synthetic peers. Skips (exit 77) when
# no such daemon can be had.
#
#   tests/conformance/go_daemon.sh ORVCTL [ORVD_BENCH]
#
# ORVD_BENCH is the Go daemon's binary; without it the script builds one with
# the kit's bench.sh (GO_PEER, default shared/go-peer beside the source tree or
# beside its parent), which installs the Debian packages it needs (Go among
# them) when run as root, and also builds its other clients.
set -euo pipefail
ORVCTL=$(realpath "$1")
DAEMON=${2:-${ORVD_BENCH:-}}
HERE=$(cd "$(dirname "$0")" && pwd)
TMP=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

if [ -z "$DAEMON" ]; then
  if [ -z "${GO_PEER:-}" ]; then
    for dir in "$HERE/../../../shared/go-peer" "$HERE/../../../../shared/go-peer"; do
      if [ -f "$dir/bench.sh" ]; then GO_PEER=$(cd "$dir" && pwd); break; fi
    done
  fi
  if [ ! -f "${GO_PEER:-}/bench.sh" ]; then
    echo "SKIP: no Go daemon (set ORVD_BENCH, or GO_PEER to the kit)"
    exit 77
  fi
  NS=" " WORK="$TMP/kit" bash "$GO_PEER/bench.sh" >"$TMP/kit.log" 2>&1 ||
    { cat "$TMP/kit.log"; exit 1; }
  DAEMON=$TMP/kit/bin/orvd-bench
fi

failures=0
# start NAME PEERS: a daemon on $TMP/NAME.sock
start() {
  "$DAEMON" -socket "$TMP/$1.sock" -peers "$2" 2>/dev/null &
  PIDS+=($!)
  for _ in $(seq 200); do [ -S "$TMP/$1.sock" ] && return; sleep 0.05; done
  echo "daemon $1 did not start" >&2
  exit 1
}
# check NAME WANT_EXIT WANT_OUT(-: any) WANT_ERR(a trailing * matches any rest) -- COMMAND...
check() {
  local name=$1 code=$2 out=$3 err=$4
  shift 5
  local rc=0
  "$@" >"$TMP/out" 2>"$TMP/err" || rc=$?
  local got_out got_err
  got_out=$(cat "$TMP/out")
  got_err=$(cat "$TMP/err")
  local err_ok=0
  if [[ "$err" == *'*' ]]; then
    [[ "$got_err" == "${err%\*}"* ]] && err_ok=1
  else
    [ "$got_err" = "$err" ] && err_ok=1
  fi
  if [ "$rc" != "$code" ] || { [ "$out" != - ] && [ "$got_out" != "$out" ]; } || [ $err_ok = 0 ]; then
    echo "FAIL $name: exit $rc, stdout $(head -c 300 "$TMP/out" | od -c | head -5)"
    echo "     stderr: $got_err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

start small 3
S=$TMP/small.sock
check "unary call (GetStatus)" 0 - "" -- "$ORVCTL" --socket "$S" status
check "unary call (Down)" 0 "Disconnected." "" -- "$ORVCTL" --socket "$S" down
check "unary call (Logout)" 0 - "" -- "$ORVCTL" --socket "$S" logout
check "status, a stream, status on one connection (up)" 0 \
  "Connecting...
Connected. IP: 100.64.0.1" "" -- "$ORVCTL" --socket "$S" up
check "two unary calls (set)" 0 "Accepting subnet routes from other nodes: disabled." "" -- \
  "$ORVCTL" --socket "$S" set --accept-subnet-router

start large 100000
lines=$("$ORVCTL" --socket "$TMP/large.sock" status --all | grep -c '^- .*\.orv\.example  ' || true)
if [ "$lines" = 100000 ]; then echo "ok   100,000-peer reply"; else
  echo "FAIL 100,000-peer reply: $lines peer lines"; failures=$((failures + 1)); fi

# Some 520,000 peers (70 MB) make a reply over the 64 MiB receive limit. The daemon
# listens before it has made them up: wait until it answers at all.
start huge 520000
for _ in $(seq 30); do
  said=$("$ORVCTL" --socket "$TMP/huge.sock" status 2>&1 >/dev/null || true)
  [[ "$said" == *DeadlineExceeded* ]] || break
done
check "reply over the receive limit" 1 "" \
  "Error: rpc error: code = ResourceExhausted desc = received message larger than max (*" \
  -- "$ORVCTL" --socket "$TMP/huge.sock" status

# A daemon that stops answering (SIGSTOP): the command's own limit ends it.
kill -STOP "${PIDS[0]}"
check "daemon that does not answer" 1 "" \
  "Error: rpc error: code = DeadlineExceeded desc = context deadline exceeded" -- \
  "$ORVCTL" --socket "$S" status
kill -CONT "${PIDS[0]}"
# A daemon killed: its socket file stays, nothing listens.
kill -KILL "${PIDS[0]}"; wait "${PIDS[0]}" 2>/dev/null || true
check "daemon gone" 1 "" \
  "Error: rpc error: code = Unavailable desc = connect to daemon socket $S: connection refused" \
  -- "$ORVCTL" --socket "$S" status

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
