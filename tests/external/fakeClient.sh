#!/usr/bin/env bash
# A scripted client for the failure paths of the protocol. FAKE_MODE picks the fault; every
# request line is appended to TARVOLEN_CLIENT_LOG when it is set. After a handshake answer
# it does not like to give, the client does not end by itself: it reads on until its input
# ends, as a client that waits for more requests would. FAKE_ANSWER, when set, is the answer
# to every SELECT. The modes silent* never answer a request, close* close the output and then
# neither read nor end, stuckstop neither reads nor ends after STOP.
mode=${FAKE_MODE:-}
log=${TARVOLEN_CLIENT_LOG:-/dev/null}
reply() { printf '%s\n' "$1"; }
# Waits without reading or ending, until killed.
hang() { while :; do sleep 1; done; }
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$log"
  case "$line" in
    START)
      case $mode in
        badstart) reply NO ;;
        silentstart) ;;
        closestart) exec 1>&-; hang ;;
        *) reply RUNNING ;;
      esac ;;
    HOST:*) if [ "$mode" = badhost ]; then reply NO; else reply OK; fi ;;
    DB:*) if [ "$mode" = baddb ]; then reply NO; else reply OK; fi ;;
    CONNECT)
      case $mode in
        badconnect) reply "-1;no such database" ;;
        earlyclose) reply OK; exit 0 ;;
        *) reply OK ;;
      esac ;;
    STOP)
      case $mode in
        ignorestop) ;;
        stuckstop) hang ;;
        *) exit 0 ;;
      esac ;;
    SELECT*)
      case $mode in
        silentselect) ;;
        closeselect) exec 1>&-; hang ;;
        # Both lines in one write (bash's own printf writes line by line), so that the second
        # is there when the first is read and the check before the next request is no race.
        extraline) env printf '%s\n%s\n' "1;a;b;0.5;" "1;a;b;0.5;" ;;
        nulvalue) printf '1;a\0b;c;0.5;\n' ;;
        wrongcount) reply "two;a;b;0.5;" ;;
        shortrow) reply "2;a;b;0.5;c;" ;;
        dberror) reply "-1;no such table: e" ;;
        *) reply "${FAKE_ANSWER:-1;a;b;0.5;}" ;;
      esac ;;
  esac
done
exit 0
