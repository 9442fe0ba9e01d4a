#!/usr/bin/env bash
# Runs fake.dl against the scripted client in every fault mode: each run must end by itself
# (no hang), with exit status 0 and exactly the expected output.
set -u
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "${KEEP_WORK:-}" ] && trap - EXIT && echo "work: $work"
cp "$here/fakeClient.sh" "$work/fakeClient.sh"
cp "$here/fakeClient.sh" "$work/notExecutable.sh"
chmod a-x "$work/notExecutable.sh"
C=$work/fakeClient.sh
failed=0

# run <mode> <client> <expected output> [<option> ...]
run() {
  local mode=$1 client=$2 expected=$3
  shift 3
  echo "e(e, x1;x2;#p, fakedb, localhost, $client)." > "$work/fake.conf"
  FAKE_MODE=$mode CLIENTPATH=$work TARVOLEN_CLIENT_LOG="$work/$mode.log" \
    timeout 20 "$bin" -nm -no -ext "$work/fake.conf" "$@" "$here/fake.dl" > "$work/$mode.out" 2>&1
  local status=$?
  if [ "$status" -ne 0 ] || [ "$(cat "$work/$mode.out"; echo x)" != "$(printf '%s' "$expected"; echo x)" ]; then
    echo "mode $mode: exit status $status, output:"
    cat "$work/$mode.out"
    echo "--- expected:"
    printf '%s' "$expected"
    failed=1
  fi
}

insertion='(* Try to insertTuple in External Relation: Error *)'
off='(* Not using external databases *)'
run ok fakeClient.sh "1.0(a).
$insertion
0.5(a, b).
$off
(* Empty *)
0.5(a, b).
"
# An "off" before the first query is undone when the client starts.
run offfirst fakeClient.sh "$off
1.0(a).
$insertion
0.5(a, b).
$off
(* Empty *)
0.5(a, b).
" -off fakedb
run ignorestop fakeClient.sh "1.0(a).
$insertion
0.5(a, b).
$off
(* Empty *)
0.5(a, b).
"
run badstart fakeClient.sh "1.0(a).
$insertion
(* Warning: Client does't start: $C*)

"
run badhost fakeClient.sh "1.0(a).
$insertion
(* WARNING: No host sended *)

"
run baddb fakeClient.sh "1.0(a).
$insertion
(* WARNING: No database sended *)

"
run badconnect fakeClient.sh "1.0(a).
$insertion
(* WARNING: Connection to client$C failed *)

"
run notexec notExecutable.sh "1.0(a).
$insertion
(* Warning: Client does't start: $work/notExecutable.sh*)

"
run noclient missingClient.sh "Could not open file $work/missingClient.sh

"
for mode in wrongcount shortrow earlyclose; do
  case $mode in
    wrongcount) reason="wrong count line from" ;;
    shortrow) reason="short row from" ;;
    earlyclose) reason="no answer from" ;;
  esac
  run $mode fakeClient.sh "1.0(a).
$insertion
(* External database error: $reason $C *)
(* Empty *)
$off
(* Empty *)
(* Empty *)
"
  # A broken client is asked once, never again.
  if [ "$(grep -c '^SELECT' "$work/$mode.log")" -gt 1 ]; then
    echo "mode $mode: the broken client was asked again"
    failed=1
  fi
done
run dberror fakeClient.sh "1.0(a).
$insertion
-1;no such table: e
(* Empty *)
$off
(* Empty *)
-1;no such table: e
(* Empty *)
"
# One handshake, then STOP, also for the client that does not end on STOP.
for mode in ok ignorestop; do
  if [ "$(tr '\n' ' ' < "$work/$mode.log")" != "START HOST:localhost DB:fakedb CONNECT SELECT x1,x2,p FROM e SELECT x1,x2,p FROM e STOP " ]; then
    echo "mode $mode: requests:"
    cat "$work/$mode.log"
    failed=1
  fi
done
exit $failed
