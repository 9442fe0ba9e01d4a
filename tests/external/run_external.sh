#!/usr/bin/env bash
# Runs the external-database tests against one client:
#   run_external.sh <tarvolen> sqlite|postgres
# The client programs are found next to <tarvolen> (the default client directory). The
# fixture builds the tables of rows.txt (TEXT columns x1..xn and the probability column p) in
# a real database, runs queries.dl over them and over the same rows held in memory (the
# answers and the printed contents must be equal; rows.txt lists the rows in byte order, the
# order in which memory holds them and a fresh table returns them), and runs sql.dl with the
# client's request log on (the SELECT lines must equal sql.log). Exit 77 skips the test when
# the client or the database server is missing, unless CI is set, where that fails.
set -u
bin=$1
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
clients=$(dirname "$bin")
work=$(mktemp -d)
pgdata=""
cleanup() {
  if [ -n "$pgdata" ] && [ -d "$pgdata/data" ]; then
    runuser -u postgres -- "$pgbin/pg_ctl" -D "$pgdata/data" -m immediate stop >/dev/null 2>&1
  fi
  [ -n "$pgdata" ] && rm -rf "$pgdata"
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP_WORK:-}" ] && trap - EXIT && echo "work: $work"

missing() {
  echo "missing: $1"
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
}

# SQL that creates the tables of rows.txt and fills them.
tableSql() {
  local probability=$1
  echo "CREATE TABLE e(x1 TEXT, x2 TEXT, p $probability);"
  echo "CREATE TABLE f(x1 TEXT, p $probability);"
  echo "CREATE TABLE g(x1 TEXT, p $probability);"
  awk -F'|' '{
    line = "INSERT INTO " $1 " VALUES(";
    for (i = 2; i < NF; i++) { v = $i; gsub(/\047/, "\047\047", v); line = line "\047" v "\047,"; }
    print line $NF ");";
  }' "$here/rows.txt"
}

# The rows of rows.txt as weighted facts.
factsProgram() {
  awk -F'|' '{
    line = $NF " " $1 "(";
    for (i = 2; i < NF; i++) line = line (i > 2 ? ", " : "") $i;
    print line ").";
  }' "$here/rows.txt"
}

case "$mode" in
  sqlite)
    client=sqliteClient
    [ -x "$clients/$client" ] || missing "$clients/$client"
    command -v sqlite3 >/dev/null || missing sqlite3
    tableSql REAL | sqlite3 "$work/tables.db" || exit 1
    chmod a-w "$work/tables.db"
    host=localhost
    database=$work/tables.db
    ;;
  postgres)
    client=postgresClient
    [ -x "$clients/$client" ] || missing "$clients/$client"
    pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
    [ -n "$pgbin" ] && [ -x "$pgbin/initdb" ] || missing "PostgreSQL server"
    id postgres >/dev/null 2>&1 || missing "postgres user"
    [ "$(id -u)" -eq 0 ] || missing "root (the server runs as the postgres user)"
    pgdata=$(mktemp -d)
    chown postgres "$pgdata"
    chmod 700 "$pgdata"
    mkdir "$pgdata/sock" && chown postgres "$pgdata/sock"
    # A private server: C locale (byte order), no TCP port, a unix socket in the temp folder.
    runuser -u postgres -- "$pgbin/initdb" -D "$pgdata/data" --locale=C -E UTF8 \
      --auth-local=trust --auth-host=reject >"$pgdata/initdb.log" 2>&1 || { cat "$pgdata/initdb.log"; exit 1; }
    runuser -u postgres -- "$pgbin/pg_ctl" -D "$pgdata/data" -l "$pgdata/server.log" -w \
      -o "-c listen_addresses='' -k $pgdata/sock" start >/dev/null || { cat "$pgdata/server.log"; exit 1; }
    runuser -u postgres -- "$pgbin/createdb" -h "$pgdata/sock" tarvolen || exit 1
    tableSql "DOUBLE PRECISION" | runuser -u postgres -- "$pgbin/psql" -q -v ON_ERROR_STOP=1 \
      -h "$pgdata/sock" -d tarvolen >/dev/null || exit 1
    export PGUSER=postgres
    host=$pgdata/sock
    database=tarvolen
    ;;
  *)
    echo "unknown mode $mode"
    exit 2
    ;;
esac

{
  echo "(* The three relations in one database, reached through the $mode client. *)"
  for table in e f g; do
    case $table in e) schema="x1;x2;#p" ;; *) schema="x1;#p" ;; esac
    echo "$table($table, $schema, $database, $host, $client)."
  done
} > "$work/tables.conf"
factsProgram > "$work/facts.dl"

failed=0
# The answers over the database equal those over the same rows in memory, without and with
# magic sets and the optimiser.
for flags in "-nm -no" ""; do
  # shellcheck disable=SC2086
  timeout 60 "$bin" $flags -ext "$work/tables.conf" "$here/keys.dl" "$here/queries.dl" \
    > "$work/external.out" 2>&1
  status=$?
  # shellcheck disable=SC2086
  timeout 60 "$bin" $flags "$work/facts.dl" "$here/keys.dl" "$here/queries.dl" > "$work/memory.out" 2>&1
  if [ "$status" -ne 0 ]; then
    echo "flags '$flags': exit status $status"
    failed=1
  fi
  if ! cmp -s "$work/memory.out" "$work/external.out"; then
    echo "flags '$flags': answers differ (< memory, > $mode):"
    diff "$work/memory.out" "$work/external.out" | head -40
    failed=1
  fi
done

# The exact statements sent.
TARVOLEN_CLIENT_LOG="$work/requests.log" timeout 60 "$bin" -nm -no -ext "$work/tables.conf" \
  "$here/sql.dl" > "$work/sql.out" 2>&1
status=$?
grep -v -e '^START$' -e '^HOST:' -e '^DB:' -e '^CONNECT$' -e '^STOP$' "$work/requests.log" \
  > "$work/selects.log"
if [ "$status" -ne 0 ] || ! cmp -s "$here/sql.log" "$work/selects.log"; then
  echo "statements differ (< expected, > sent), exit status $status:"
  diff "$here/sql.log" "$work/selects.log" | head -40
  failed=1
fi
# The handshake came first and the client was stopped at the end.
if [ "$(head -4 "$work/requests.log" | tr '\n' ' ')" != "START HOST:$host DB:$database CONNECT " ] ||
   [ "$(tail -1 "$work/requests.log")" != "STOP" ]; then
  echo "handshake or stop missing:"
  cat "$work/requests.log"
  failed=1
fi

# The client on its own: one SELECT statement per request, the database read-only, values the
# protocol cannot carry refused, one answer line per request (a database's multi-line
# message folded). Each request is followed by "  ->  " and the pattern its answer matches.
case $mode in
  sqlite) linefeed="char(10)" ;;
  postgres) linefeed="chr(10)" ;;
esac
refused="-1;only one SELECT statement per request"
uncarried="-1;a value the protocol cannot carry"
checks=(
  "START  ->  RUNNING" "HOST:$host  ->  OK" "DB:$database  ->  OK" "CONNECT  ->  OK"
  "DELETE FROM e  ->  $refused"
  "SELECT x1 FROM f; DELETE FROM e  ->  $refused"
  "select x1 from f;  ->  1;a;"
  "SELECT NULL  ->  $uncarried"
  "SELECT ''  ->  $uncarried"
  "SELECT 'a;b'  ->  $uncarried"
  "SELECT 'a' || $linefeed  ->  $uncarried"
  "SELECT '\"a;b\"'  ->  1;\"a;b\";"
  "SELECT x1 FROM  ->  -1;?*"
  "SELECT x1 FROM nosuchtable  ->  -1;?*"
  "SELECT count(*) FROM e  ->  1;6;"
)
if [ "$mode" = postgres ]; then
  checks+=("SELECT x1 FROM e FOR UPDATE  ->  -1;*read-only transaction*")
else
  checks+=("SELECT 'a' || char(0)  ->  $uncarried")
fi
for check in "${checks[@]}"; do printf '%s\n' "${check%%  ->  *}"; done | timeout 20 "$clients/$client" \
  > "$work/direct.out"
answered=$(wc -l < "$work/direct.out")
if [ "$answered" -ne "${#checks[@]}" ]; then
  echo "client: ${#checks[@]} requests, $answered answer lines:"
  cat "$work/direct.out"
  failed=1
fi
i=0
while IFS= read -r line; do
  check=${checks[$i]:-}
  # shellcheck disable=SC2053
  if [[ $line != ${check#*  ->  } ]]; then
    echo "client: '${check%%  ->  *}' answered '$line', expected '${check#*  ->  }'"
    failed=1
  fi
  i=$((i + 1))
done < "$work/direct.out"
# A refused connection shows the database and its reason on one line after the warning: a
# database file that does not exist, a server that listens on another port. The database is
# off for the run and the run goes on; a client that cannot be found is the same.
case $mode in
  sqlite) refusals=("$work/missing.db|$host|unable to open database file") ;;
  postgres) refusals=("$database|$host|*.s.PGSQL.1*No such file or directory*") ;;
esac
for refusal in "${refusals[@]}"; do
  IFS='|' read -r refusedDb refusedHost reason <<< "$refusal"
  echo "e(e, x1;x2;#p, $refusedDb, $refusedHost, $client)." > "$work/refused.conf"
  printf '#e(dk,av).\n?- e(X,Y).\nq(a).\n?- q(X).\n?- e(X,Y).\n' > "$work/refused.dl"
  PGPORT=1 timeout 20 "$bin" -ext "$work/refused.conf" "$work/refused.dl" > "$work/refused.out" 2>&1
  status=$?
  shown=$(sed -n 2p "$work/refused.out")
  # shellcheck disable=SC2053
  if [ "$status" -ne 0 ] || [ "$(wc -l < "$work/refused.out")" -ne 5 ] ||
     [[ $(head -1 "$work/refused.out") != "(* WARNING: Connection to client"*"/$client failed *)" ]] ||
     [[ $shown != "(* External database error: database $refusedDb is off for the run: "$reason", from "*"/$client *)" ]] ||
     [ "$(tail -3 "$work/refused.out" | tr '\n' ' ')" != "(* Empty *) 1.0(a). (* Empty *) " ]; then
    echo "refused connection ($refusedDb on $refusedHost), exit status $status:"
    cat "$work/refused.out"
    failed=1
  fi
done
echo "e(e, x1;x2;#p, $database, $host, no$client)." > "$work/noclient.conf"
timeout 20 "$bin" -ext "$work/noclient.conf" "$work/refused.dl" > "$work/noclient.out" 2>&1
status=$?
if [ "$status" -ne 0 ] || [ "$(cat "$work/noclient.out")" != "Could not open file $clients/no$client
(* External database error: database $database is off for the run: client not found, from $clients/no$client *)
(* Empty *)
1.0(a).
(* Empty *)" ]; then
  echo "client not found, exit status $status:"
  cat "$work/noclient.out"
  failed=1
fi
# The request lines never carry connection options: a database name that reads as one is
# taken as a name.
if [ "$mode" = postgres ]; then
  connect=$(printf 'START\nHOST:%s\nDB:dbname=%s\nCONNECT\n' "$host" "$database" |
    timeout 20 "$clients/$client" | tail -1)
  if [ "$connect" = OK ]; then
    echo "client: connected to the database named by 'dbname=$database'"
    failed=1
  fi
fi
exit $failed
