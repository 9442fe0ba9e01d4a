#!/usr/bin/env bash
# Runs projoin.dl over the relation e in a SQLite database through the SQLite client:
#   run_projoin.sh <tarvolen>
# The optimised expressions and the answers must equal projoin.out, the requests sent must
# equal requests.log, and the answers must equal those over the same rows held in memory,
# with and without magic sets and the optimiser. Exit 77 skips the test when the client or
# sqlite3 is missing, unless CI is set, where that fails.
set -u
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
client=$(dirname "$bin")/sqliteClient
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

missing() {
  echo "missing: $1"
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
}
[ -x "$client" ] || missing "$client"
command -v sqlite3 >/dev/null || missing sqlite3

{
  echo "CREATE TABLE e(x1 TEXT, x2 TEXT, p REAL);"
  awk -F'|' '{ print "INSERT INTO e VALUES(\047" $1 "\047,\047" $2 "\047," $3 ");" }' "$here/rows.txt"
} | sqlite3 "$work/e.db" || exit 1
echo "e(e, x1;x2;#p, $work/e.db, localhost, sqliteClient)." > "$work/e.conf"
awk -F'|' '{ print $3 " e(" $1 ", " $2 ")." }' "$here/rows.txt" > "$work/facts.dl"

failed=0
TARVOLEN_CLIENT_LOG="$work/requests.log" timeout 60 "$bin" -nm -ext "$work/e.conf" \
  -v 13 evaluator "$here/projoin.dl" > "$work/projoin.out" 2>&1
status=$?
if [ "$status" -ne 0 ] || ! cmp -s "$here/projoin.out" "$work/projoin.out"; then
  echo "output differs (< expected, > actual), exit status $status:"
  diff "$here/projoin.out" "$work/projoin.out" | head -40
  failed=1
fi
grep '^SELECT' "$work/requests.log" > "$work/selects.log"
if ! cmp -s "$here/requests.log" "$work/selects.log"; then
  echo "requests differ (< expected, > sent):"
  diff "$here/requests.log" "$work/selects.log" | head -40
  failed=1
fi
for flags in "-nm" "-nm -no" "" "-no"; do
  # shellcheck disable=SC2086
  timeout 60 "$bin" $flags -ext "$work/e.conf" "$here/projoin.dl" > "$work/external.out" 2>&1
  # shellcheck disable=SC2086
  timeout 60 "$bin" $flags "$work/facts.dl" "$here/projoin.dl" > "$work/memory.out" 2>&1
  if ! cmp -s "$work/memory.out" "$work/external.out"; then
    echo "flags '$flags': answers differ (< memory, > external):"
    diff "$work/memory.out" "$work/external.out" | head -20
    failed=1
  fi
done
exit $failed
