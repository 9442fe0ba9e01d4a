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

# run <mode> <client> <expected output> [<option> ...]: fake.dl over the configuration that
# names <client> for e; CONF and PROGRAM replace the configuration and the program.
run() {
  local mode=$1 client=$2 expected=$3
  shift 3
  rm -f "$work/$mode.log"
  printf '%s\n' "${CONF:-e(e, x1;x2;#p, fakedb, localhost, $client).}" > "$work/fake.conf"
  FAKE_MODE=$mode CLIENTPATH=$work TARVOLEN_CLIENT_LOG="$work/$mode.log" \
    timeout 20 "$bin" -nm -no -ext "$work/fake.conf" "$@" "${PROGRAM:-$here/fake.dl}" > "$work/$mode.out" 2>&1
  local status=$?
  if [ "$status" -ne 0 ] || [ "$(cat "$work/$mode.out"; echo x)" != "$(printf '%s' "$expected"; echo x)" ]; then
    echo "mode $mode: exit status $status, output:"
    cat "$work/$mode.out"
    echo "--- expected:"
    printf '%s' "$expected"
    failed=1
  fi
}

# fake.dl's fact for e, after the key that made e external, is refused with its line; a
# derived tuple of an external relation has no line.
insertion='(* Parse warning in line 5: External relation e fact (z, z) not inserted: its tuples are read from its database. *)'
derivedInsertion='(* Try to insertTuple in External Relation: Error *)'
off='(* Not using external databases *)'
run ok fakeClient.sh "1.0(a).
$insertion
0.5(a, b).
$off
(* Empty *)
0.5(a, b).
"
# An "off" on the command line holds for the first query only (here one that does not read
# e), like any "off".
run offfirst fakeClient.sh "$off
1.0(a).
$insertion
0.5(a, b).
$off
(* Empty *)
0.5(a, b).
" -off fakedb
# It holds for a first query that reads the database too.
printf '#e(dk,av).\n?- e(X,Y).\n?- e(X,Y).\n' > "$work/offread.dl"
PROGRAM=$work/offread.dl run offread fakeClient.sh "$off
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
# A failed handshake: its warning, one line that the database is off for the run (with the
# client's reason after a refused CONNECT), and the run goes on without its rows.
offRun() {
  printf '(* External database error: database fakedb is off for the run%s, from %s *)' "$1" "$2"
}
offTail="(* Empty *)
$off
(* Empty *)
(* Empty *)"
run badstart fakeClient.sh "1.0(a).
$insertion
(* Warning: Client does't start: $C*)
$(offRun "" "$C")
$offTail
"
run badhost fakeClient.sh "1.0(a).
$insertion
(* WARNING: No host sended *)
$(offRun "" "$C")
$offTail
"
run baddb fakeClient.sh "1.0(a).
$insertion
(* WARNING: No database sended *)
$(offRun "" "$C")
$offTail
"
# A refused connection shows the client's reason.
run badconnect fakeClient.sh "1.0(a).
$insertion
(* WARNING: Connection to client$C failed *)
$(offRun ": no such database" "$C")
$offTail
"
run notexec notExecutable.sh "1.0(a).
$insertion
(* Warning: Client does't start: $work/notExecutable.sh*)
$(offRun "" "$work/notExecutable.sh")
$offTail
"
# A client that cannot be found is reported when the configuration is read.
run noclient missingClient.sh "Could not open file $work/missingClient.sh
$(offRun ": client not found" "$work/missingClient.sh")
1.0(a).
$insertion
$offTail
"
# The handshake is tried once: a broken group gets no second START.
for mode in badstart badconnect; do
  if [ "$(grep -c '^START' "$work/$mode.log")" -ne 1 ]; then
    echo "mode $mode: requests:"
    cat "$work/$mode.log"
    failed=1
  fi
done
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
# A request the database refuses is reported with the relation, table, database and client,
# once per query.
refusal="(* External database error: no such table: e, for relation e (table e of database fakedb), from $C *)"
run dberror fakeClient.sh "1.0(a).
$insertion
$refusal
(* Empty *)
$off
(* Empty *)
$refusal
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

# Within one query a statement is sent once and its answer kept for the rest of the query's
# evaluation; the next query asks again (the database may have changed in between).
printf '#e(dk,av).\np(X,Y) :- e(X,Y).\np(X,Y) :- p(X,Z) & e(Z,Y).\nq(X,Y) :- p(X,Y) & p(Y,X).\n?- q(a,Y).\n?- q(a,Y).\n' > "$work/kept.dl"
FAKE_ANSWER='2;a;b;0.5;b;a;0.5;' PROGRAM=$work/kept.dl run kept fakeClient.sh "0.25(a).
0.25(b).
0.25(a).
0.25(b).
"
sent=$(grep -c '^SELECT' "$work/kept.log")
distinct=$(grep '^SELECT' "$work/kept.log" | sort -u | wc -l)
if [ "$sent" -ne $((2 * distinct)) ] || [ "$distinct" -lt 2 ]; then
  echo "mode kept: $sent SELECTs, $distinct distinct ones, for two queries:"
  cat "$work/kept.log"
  failed=1
fi
# A value with a line feed cannot be written (a quote ends on its line), so no statement
# holds one; the next query is asked.
printf '#e(dk,av).\n?- e(X,"a\nb").\n?- e(X,Y).\n' > "$work/linefeed.dl"
PROGRAM=$work/linefeed.dl run linefeed fakeClient.sh "(* Parse error in line 2: Missing closing \" of the quoted constant opened in line 2 *)
(* Parse error in line 2: Expecting parameter list after predicate e *)
(* Parse error in line 3: Missing parameter list for predicate b\" *)
0.5(a, b).
"
if [ "$(grep -c '^SELECT' "$work/linefeed.log")" -ne 1 ]; then
  echo "mode linefeed: requests:"
  cat "$work/linefeed.log"
  failed=1
fi
# Facts stored before the key that makes their relation external are set aside, and said so
# with the key's line; a relation with no facts becomes external without a word.
printf 'e(a, b).\n0.5 e(c, d).\n#e(dk,av).\n?- e(X,Y).\n#f(dk,av).\n?- f(X,Y).\n' > "$work/before.dl"
CONF="e(e, x1;x2;#p, fakedb, localhost, fakeClient.sh).
f(e, x1;x2;#p, fakedb, localhost, fakeClient.sh)." PROGRAM=$work/before.dl run before fakeClient.sh \
  "(* Parse warning in line 3: Relation e is external from this key on: its 2 facts stored before are set aside, its tuples are read from its database. *)
0.5(a, b).
0.5(a, b).
"
# A parse error of the configuration names the file and its line; the entries before it stay.
printf '#e(dk,av).\n?- e(X,Y).\n' > "$work/conferror.dl"
CONF="e(e, x1;x2;#p, fakedb, localhost, fakeClient.sh).
f(f,,fakedb, localhost, fakeClient.sh)." PROGRAM=$work/conferror.dl run conferror fakeClient.sh \
  "(* Parse error in line 2 of configuration file $work/fake.conf: Missing parameter. *)
0.5(a, b).
"
# A position whose column has no name in the schema is a failed request; the others are asked.
printf '#e(dk,av).\n?- e(X,b).\n?- e(a,Y).\n' > "$work/noname.dl"
CONF="e(e, x1;;#p, fakedb, localhost, fakeClient.sh)." PROGRAM=$work/noname.dl run noname fakeClient.sh \
  "(* External database error: no column name for a position of e $C *)
(* Empty *)
0.5(b).
"
# A schema whose column count is not the relation's arity: reported when the key is declared;
# the relation has no source and its client is never started.
printf '#e(dk,av).\n?- e(X,Y).\n' > "$work/arity.dl"
CONF="e(e, x1;#p, fakedb, localhost, fakeClient.sh)." PROGRAM=$work/arity.dl run arity fakeClient.sh \
  "(* External database error: table e has 1 columns for e of arity 2 $C *)
(* Empty *)
"
if [ -e "$work/arity.log" ]; then
  echo "mode arity: the client was started"
  failed=1
fi
# The client path runs as it stands, never through a shell: a ";" in it is part of the name.
mkdir "$work/sub"
cp "$here/fakeClient.sh" "$work/sub/fake;client.sh"
CONF="e(e, x1;x2;#p, fakedb, localhost, $work/sub/fake;client.sh)." \
  PROGRAM=$work/arity.dl run noshell fakeClient.sh "0.5(a, b).
"
# A query that does not read e still starts its accepted client first; a broken handshake
# comes before the answers, which follow.
printf '#e(dk,av).\nq(a).\n?- q(X).\n' > "$work/early.dl"
PROGRAM=$work/early.dl run badconnect fakeClient.sh "(* WARNING: Connection to client$C failed *)
$(offRun ": no such database" "$C")
1.0(a).
"
# A group first used after the first query is started before the next query, which need not
# read it.
printf '#e(dk,av).\n?- e(X,Y).\n#f(dk,av).\nq(a).\n?- q(X).\n' > "$work/late.dl"
CONF="e(e, x1;x2;#p, fakedb, one, fakeClient.sh).
f(f, x1;x2;#p, fakedb, two, notExecutable.sh)." PROGRAM=$work/late.dl run late fakeClient.sh \
  "0.5(a, b).
(* Warning: Client does't start: $work/notExecutable.sh*)
$(offRun "" "$work/notExecutable.sh")
1.0(a).
"
# Before any query, a print of e starts its client on first use.
printf '#e(dk,av).\n~print e\n' > "$work/print.dl"
PROGRAM=$work/print.dl run ok fakeClient.sh "0.5 e(a, b).
"
# Two groups, the second declared after the first query: its client is started before the
# next query; neither inherits the other's pipes, so both end when their input is closed,
# also when they do not end on STOP.
printf '#e(dk,av).\n?- e(X,Y).\n#f(dk,av).\n?- e(X,Y) & f(X,Y).\n' > "$work/groups.dl"
CONF="e(e, x1;x2;#p, fakedb, one, fakeClient.sh).
f(f, x1;x2;#p, fakedb, two, fakeClient.sh)." PROGRAM=$work/groups.dl run ignorestop fakeClient.sh \
  "0.5(a, b).
0.25(a, b).
"
if [ "$(grep -c '^START' "$work/ignorestop.log")" -ne 2 ] || [ "$(grep -c '^STOP' "$work/ignorestop.log")" -ne 2 ]; then
  echo "two groups: requests:"
  cat "$work/ignorestop.log"
  failed=1
fi
# Rules that derive tuples of an external relation: the insertions are refused, so the fixed
# point ends; the second query does not read e, so its rules are not evaluated. Two databases
# holding one table name with other columns: each source is asked for its own columns.
printf '#e(dk,av).\n#f(dk,av).\n#g(dk,av).\nq(c).\ne(X,Y) :- e(Y,X).\ne(X,X) :- q(X).\n?- e(X,Y).\n?- f(X,Y) & g(X,Y).\n' \
  > "$work/rules.dl"
CONF="e(e, x1;x2;#p, fakedb, localhost, fakeClient.sh).
f(t, x1;x2;#p, db1, localhost, fakeClient.sh).
g(t, a;b;#q, db2, localhost, fakeClient.sh)." PROGRAM=$work/rules.dl run rules fakeClient.sh "$derivedInsertion
$derivedInsertion
0.5(a, b).
0.25(a, b).
"
if ! grep -qx 'SELECT a,b,q FROM t' "$work/rules.log" || ! grep -qx "SELECT x1,x2,p FROM t WHERE x1='a'" "$work/rules.log"; then
  echo "mode rules: requests:"
  cat "$work/rules.log"
  failed=1
fi

# Clients that stop answering: each run ends by itself with status 0 (the guard of `run`
# makes a hang a failure). Table: mode | expected output of fake.dl | requests logged.
# TARVOLEN_CLIENT_TIMEOUT is 1 s; a client that does not end after STOP is killed.
export TARVOLEN_CLIENT_TIMEOUT=1
afterFirst="1.0(a).
$insertion"
offEmpty="$off
(* Empty *)"
while IFS='|' read -r mode requests; do
  case $mode in
    silentstart) lines="(* External database error: no answer to START within 1 s from $C *)
(* Empty *)
$offEmpty
(* Empty *)" ;;
    silentselect) lines="(* External database error: no answer to SELECT within 1 s from $C *)
(* Empty *)
$offEmpty
(* Empty *)" ;;
    closeselect) lines="(* External database error: no answer from $C *)
(* Empty *)
$offEmpty
(* Empty *)" ;;
    closestart) lines="(* Warning: Client does't start: $C*)
$(offRun "" "$C")
$offTail" ;;
    stuckstop) lines="0.5(a, b).
$offEmpty
0.5(a, b)." ;;
    extraline) lines="0.5(a, b).
$offEmpty
(* External database error: answer lines left unread from $C *)
(* Empty *)" ;;
    nulvalue) lines="(* External database error: value with a NUL byte from $C *)
(* Empty *)
$offEmpty
(* Empty *)" ;;
  esac
  run "$mode" fakeClient.sh "$afterFirst
$lines
"
  if [ "$(tr '\n' ' ' < "$work/$mode.log")" != "$requests" ]; then
    echo "mode $mode: requests:"
    cat "$work/$mode.log"
    failed=1
  fi
done <<'TABLE'
silentstart|START 
silentselect|START HOST:localhost DB:fakedb CONNECT SELECT x1,x2,p FROM e 
closeselect|START HOST:localhost DB:fakedb CONNECT SELECT x1,x2,p FROM e 
closestart|START 
stuckstop|START HOST:localhost DB:fakedb CONNECT SELECT x1,x2,p FROM e SELECT x1,x2,p FROM e STOP 
extraline|START HOST:localhost DB:fakedb CONNECT SELECT x1,x2,p FROM e STOP 
nulvalue|START HOST:localhost DB:fakedb CONNECT SELECT x1,x2,p FROM e STOP 
TABLE
unset TARVOLEN_CLIENT_TIMEOUT

# Rows are believed only as far as they can be true. Table: key declaration | answer to every
# SELECT | the answer lines of one query, which the program asks twice (a left-out row is
# reported once per query). The probability of a row must be a number in [0, 1]; rows that
# agree on the key exclude each other, so those that would lift their group above 1 are left
# out; a key over every position makes the rows independent.
while IFS='|' read -r key answer lines; do
  printf '#e(%s).\n?- e(X,Y).\n?- e(X,Y).\n' "$key" > "$work/rows.dl"
  lines=${lines//\\n/$'\n'}
  lines=${lines//@C/$C}
  FAKE_ANSWER=$answer PROGRAM=$work/rows.dl run rows fakeClient.sh "$lines
$lines
"
done <<'TABLE'
dk,av|2;a;b;5;c;d;0.5;|(* External database error: probability 5 of e(a, b) is not in [0, 1]: row left out, from @C *)\n0.5(c, d).
dk,av|2;a;b;inf;c;d;0.5;|(* External database error: probability inf of e(a, b) is not in [0, 1]: row left out, from @C *)\n0.5(c, d).
dk,av|2;a;b;-0.5;c;d;0.5;|(* External database error: probability -0.5 of e(a, b) is not in [0, 1]: row left out, from @C *)\n0.5(c, d).
dk,av|2;a;b;nan;c;d;0.5;|(* External database error: probability nan of e(a, b) is not in [0, 1]: row left out, from @C *)\n0.5(c, d).
dk,av|2;a;b;abc;c;d;0.5;|(* External database error: probability abc of e(a, b) is not in [0, 1]: row left out, from @C *)\n0.5(c, d).
dk,av|3;a;x;0.8;a;y;0.6;b;z;0.6;|(* External database error: 0.6 e(a, y) would lift its key group to 1.4: row left out, from @C *)\n0.8(a, x).\n0.6(b, z).
av,av|3;a;x;0.8;a;y;0.6;b;z;0.6;|(* External database error: 0.6 e(a, y) would lift its key group to 1.4: row left out, from @C *)\n0.8(a, x).
dk,dk|3;a;x;0.8;a;y;0.6;b;z;0.6;|0.8(a, x).\n0.6(a, y).\n0.6(b, z).
TABLE
# One line per relation and query, also when the query asks the relation once per join key.
printf 'q(a).\nq(b).\n#e(dk,av).\n?- q(X) & e(X,Y).\n' > "$work/join.dl"
FAKE_ANSWER="3;a;x;0.8;a;y;0.6;b;z;0.6;" PROGRAM=$work/join.dl run join fakeClient.sh \
  "(* External database error: 0.6 e(a, y) would lift its key group to 1.4: row left out, from $C *)
0.8(a, x).
0.6(b, z).
"
if [ "$(grep -c '^SELECT' "$work/join.log")" -ne 2 ]; then
  echo "mode join: requests:"
  cat "$work/join.log"
  failed=1
fi
exit $failed
