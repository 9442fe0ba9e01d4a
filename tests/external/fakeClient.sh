#!/usr/bin/env bash
# A scripted client for the failure paths of the protocol. FAKE_MODE picks the fault; every
# request line is appended to TARVOLEN_CLIENT_LOG when it is set. After a handshake answer
# it does not like to give, the client does not end by itself: it reads on until its input
# ends, as a client that waits for more requests would.
mode=${FAKE_MODE:-}
log=${TARVOLEN_CLIENT_LOG:-/dev/null}
reply() { printf '%s\n' "$1"; }
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$log"
  case "$line" in
    START) if [ "$mode" = badstart ]; then reply NO; else reply RUNNING; fi ;;
    HOST:*) if [ "$mode" = badhost ]; then reply NO; else reply OK; fi ;;
    DB:*) if [ "$mode" = baddb ]; then reply NO; else reply OK; fi ;;
    CONNECT)
      case $mode in
        badconnect) reply "-1;no such database" ;;
        earlyclose) reply OK; exit 0 ;;
        *) reply OK ;;
      esac ;;
    STOP) [ "$mode" = ignorestop ] || exit 0 ;;
    SELECT*)
      case $mode in
        wrongcount) reply "two;a;b;0.5;" ;;
        shortrow) reply "2;a;b;0.5;c;" ;;
        dberror) reply "-1;no such table: e" ;;
        *) reply "1;a;b;0.5;" ;;
      esac ;;
  esac
done
exit 0
