#!/usr/bin/env bash
# Ctrl-C in interactive mode, sent as SIGINT to a -i run fed through a pipe:
#   interrupt.sh <tarvolen> <fakeClient.sh> [sanitize]
# A query stopped by it prints "(* Interrupted *)" and the prompt comes back with the program
# as it was; at an idle prompt it drops the statement being typed; sent to the whole process
# group it leaves the external clients running. In batch mode it ends the run as before
# (output written, killed by SIGINT).
set -u
bin=$1
fakeClient=$2
# The address-space limit of every run; none under the sanitizers, whose reserved shadow
# memory no limit admits.
memory=4000000
[ "${3:-}" = sanitize ] && memory=unlimited
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
# A run that ended early must not end the script when it writes to the pipe.
trap "" PIPE

# A closure over a chain of 3000 nodes: about 3000 fixed-point steps, seconds of work.
python3 -c "
print('\n'.join(f'edge(n{i:05d}, n{i+1:05d}).' for i in range(3000)))
print('path(X, Y) :- edge(X, Y).')
print('path(X, Y) :- path(X, Z) & edge(Z, Y).')" > "$work/chain.dl"

# start <output> <arguments...>: runs tarvolen in a process group of its own on the pipe
# $work/in (written through descriptor 7); sets pid.
start() {
  local out=$1
  shift
  rm -f "$work/in"
  mkfifo "$work/in"
  (ulimit -v "$memory"; exec setsid "$bin" "$@" < "$work/in" > "$out") &
  pid=$!
  exec 7> "$work/in"
}
# awaitText <file> <text>: waits (at most 20 s) until <file> holds <text>.
awaitText() {
  for _ in $(seq 200); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# finish <name> <output> <expected>: closes the pipe, waits for the run (at most 20 s) and
# compares its output and exit status 0.
finish() {
  exec 7>&-
  local status
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$1: still running"
    kill -KILL "$pid"
  fi
  wait "$pid"
  status=$?
  pid=""
  if [ "$status" -ne 0 ] || [ "$(cat "$2"; echo x)" != "$(printf '%s' "$3"; echo x)" ]; then
    echo "$1: exit status $status, output:"
    cat -A "$2"
    echo "--- expected:"
    printf '%s' "$3" | cat -A
    failed=1
  fi
}

# A running query is stopped, at the prompt and in a file read by "load"; the files named
# with -i are read before the first prompt; a statement cut short at the prompt is dropped;
# the program is unchanged and answers.
start "$work/query.out" -i -nm "$work/chain.dl"
awaitText "$work/query.out" "Hi! > " || echo "query: no prompt"
# (A Ctrl-C that comes after "(* started *)" is printed stops the query that follows it.)
printf '~t started\n?- path(n00000, n02999).\n' >&7
awaitText "$work/query.out" "(* started *)" || echo "query: not started"
sleep 0.3
kill -INT "$pid"
awaitText "$work/query.out" "(* Interrupted *)" || echo "query: not interrupted"
# A query of a file read by "load" is stopped with the rest of the file.
printf '~nm\n~t loaded\n?- path(n00000, n02999).\n~t not reached\n' > "$work/slow.dl"
echo "~load $work/slow.dl" >&7
awaitText "$work/query.out" "(* loaded *)" || echo "load: not started"
sleep 0.3
kill -INT "$pid"
sleep 1
printf '?- edge(n00000,' >&7
sleep 1
kill -INT "$pid"
sleep 0.5
# (With magic sets a bound query reads only what it needs.)
printf '~m\n?- edge(n00001, X).\n?- path(n02996, X).\n' >&7
finish query "$work/query.out" "Hi! > (* started *)
Hi! > (* Interrupted *)
Hi! > (* loaded *)
(* Interrupted *)
Hi! > 
Hi! > Hi! > 1.0(n00002).
Hi! > 1.0(n02997).
1.0(n02998).
1.0(n02999).
1.0(n03000).
Hi! > "

# Sent to the whole process group, as a terminal sends it, at an idle prompt: the client of
# the external database ignores it and answers the next query.
cp "$fakeClient" "$work/fakeClient.sh"
echo "e(e, x1;x2;#p, fakedb, localhost, fakeClient.sh)." > "$work/fake.conf"
export CLIENTPATH=$work
start "$work/client.out" -i -ext "$work/fake.conf"
printf '#e(dk,av).\n?- e(X,Y).\n' >&7
awaitText "$work/client.out" "0.5(a, b)." || echo "client: no answer"
sleep 0.3
kill -INT -- "-$pid"
sleep 0.5
printf '?- e(X,Y).\n' >&7
finish client "$work/client.out" "Hi! > Hi! > 0.5(a, b).
Hi! > 
Hi! > 0.5(a, b).
Hi! > "

# Batch mode: SIGINT ends the run, after what was printed before it.
printf '~t begun\n?- path(n00000, n02999).\n' > "$work/batch.dl"
(ulimit -v "$memory"; exec "$bin" -nm "$work/chain.dl" "$work/batch.dl" > "$work/batch.out") &
pid=$!
awaitText "$work/batch.out" "(* begun *)" || echo "batch: no label"
sleep 0.5
kill -INT "$pid"
wait "$pid"
status=$?
pid=""
if [ "$status" -ne 130 ] || [ "$(cat "$work/batch.out")" != "(* begun *)" ]; then
  echo "batch: exit status $status (130 expected), output:"
  cat "$work/batch.out"
  failed=1
fi
exit $failed
