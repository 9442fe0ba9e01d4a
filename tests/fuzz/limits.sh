#!/usr/bin/env bash
# Hard limits, end to end: very long rule bodies and queries, a long chain of rules, running
# out of memory, SIGTERM and SIGHUP while answers are buffered, and a reader that closes the
# pipe early.
#   limits.sh BINARY [sanitize]
# With "sanitize" the memory-limit cases are left out (the sanitizers reserve address space
# that a limit would refuse).
set -u
source "$(dirname "$0")/harness.sh"

now() { date +%s%N; }

# The wall-clock limit of the long cases: a quadratic or exponential run does not end in
# either; the sanitizer build is about ten times slower and shares the machine with the rest
# of the suite.
long=60
[ "$mode" = sanitize ] && long=300

# A rule of n literals over a relation of one fact, queried; and a query of n literals.
python3 - <<'PY'
def body(n):
    return ' & '.join(['e(X)'] * n)
with open('long_rule.dl', 'w') as f:
    f.write('0.5 e(a).\nr(X) :- ' + body(280000) + '.\n?- r(X).\n')
with open('long_query.dl', 'w') as f:
    f.write('0.5 e(a).\n?- ' + body(100000) + '.\n')
with open('chain.dl', 'w') as f:
    f.write('p0(a).\n')
    for i in range(1, 8001):
        f.write('p%d(X) :- p%d(X).\n' % (i, i - 1))
    f.write('?- p8000(X).\n')
# Linear recursion over 30,000 edges, asked for the far end: more memory than the limit.
with open('memory.dl', 'w') as f:
    f.write('~t before\n')
    for i in range(30000):
        f.write('e(%d,%d).\n' % (i, i + 1))
    f.write('5 s(0).\n')
    f.write('path(X,Y) :- e(X,Y).\npath(X,Y) :- path(X,Z) & e(Z,Y).\n?- path(0,30000).\n')
# A recursive rule whose body selects from an unchanging relation by a conjunction (a column
# equal to another, one equal to a constant), over a chain of 20,000 steps: every step
# evaluates the selection again, and what one evaluation builds must not stay for the run.
with open('steps.dl', 'w') as f:
    for i in range(20000):
        f.write('e(%d,%d).\n' % (i, i + 1))
    for j in range(300):
        f.write('s(%d,%d,k).\ns(%d,%d,k).\n' % (j, j, j, j + 1))
    f.write('r(0).\nr(Y) :- r(X) & e(X, Y) & s(Z, Z, k).\n?- r(20000).\n')
# A first answer larger than a pipe holds, then much more work.
with open('pipe.dl', 'w') as f:
    for i in range(20000):
        f.write('p(%d).\n' % i)
    f.write('?- p(X).\n')
    for i in range(300):
        f.write('q(%d).\n' % i)
    f.write('r(X,Y) :- q(X) & q(Y).\n')
    f.write('?- r(X,Y).\n' * 20)
PY

out=$("$bin" -nm long_rule.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "0.5(a)." ] || fail "rule of 280,000 literals: status $status, output ${out:0:200}"
out=$("$bin" long_query.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "0.5(a)." ] || fail "query of 100,000 literals: status $status, output ${out:0:200}"
out=$("$bin" -nm chain.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "1.0(a)." ] || fail "chain of 8,000 rules: status $status, output ${out:0:200}"
# The same with magic sets, the default: the rewriting must be linear in the body too.
out=$("$bin" long_rule.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "0.5(a)." ] || fail "rule of 280,000 literals, magic sets: status $status, output ${out:0:200}"
out=$("$bin" -nm long_query.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "0.5(a)." ] || fail "query of 100,000 literals, -nm: status $status, output ${out:0:200}"
out=$("$bin" chain.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "1.0(a)." ] || fail "chain of 8,000 rules, magic sets: status $status, output ${out:0:200}"

if [ "$mode" != sanitize ]; then
  warning='(* Parse warning in line 30002: Probability 5 is greater than 1. s fact not inserted. *)'
  expected=$(printf '(* before *)\n%s\n(* Out of memory *)' "$warning")
  out=$( (ulimit -v 1000000; "$bin" -nm memory.dl) ); status=$?
  [ "$status" -eq 0 ] && [ "$out" = "$expected" ] || fail "out of memory: status $status, output ${out:0:400}"

  # Semi-naive steps of one small rule evaluation each keep what they add, not what they
  # select: far below the limit.
  out=$( (ulimit -v 400000; "$bin" -nm steps.dl) ); status=$?
  [ "$status" -eq 0 ] && [ "$out" = "1.0()." ] || fail "20,000 steps under 400 MB: status $status, output ${out:0:200}"

  (ulimit -v 2000000; exec "$bin" -nm memory.dl > term.out) &
  pid=$!
  sleep 1
  kill -TERM "$pid"
  wait "$pid"; status=$?
  [ "$status" -eq 143 ] && grep -qxF "$warning" term.out || fail "SIGTERM: status $status, output $(head -c 400 term.out)"

  # A hangup (the terminal closed) flushes as well; the signal's default action is restored
  # first, so that the check holds also when the suite runs under nohup.
  (ulimit -v 2000000; exec env --default-signal=HUP "$bin" -nm memory.dl > hup.out) &
  pid=$!
  sleep 1
  kill -HUP "$pid"
  wait "$pid"; status=$?
  [ "$status" -eq 129 ] && grep -qxF "$warning" hup.out || fail "SIGHUP: status $status, output $(head -c 400 hup.out)"
fi

# The run's own memory limit, without ulimit: with overcommit on, no allocation fails, and a
# product of five free relations of 200 facts each grows until the kernel ends the run. With
# TARVOLEN_MEMORY_LIMIT=300M the query is given up with its line, its memory is given back and
# the next query answers; status 0, the peak resident memory within the limit and a margin
# (and above half of it: the limit stopped the query, not something else). A ulimit far above the limit only keeps a run that ignores it from
# growing without bound; the sanitizer build (whose reservations a ulimit would refuse) runs
# it under a timeout and leaves out the peak, which its own bookkeeping inflates.
python3 - <<'PY'
with open('product.dl', 'w') as f:
    f.write('~t product\n')
    for r in 'abcde':
        for i in range(200):
            f.write('%s(%d).\n' % (r, i))
    f.write('p(A,B,C,D,E) :- a(A) & b(B) & c(C) & d(D) & e(E).\n?- p(A,B,C,D,E).\n?- a(7).\n')
PY
# Runs the command with standard output to the file $1; prints its exit status and its peak
# resident memory in KiB.
measured() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
with open(sys.argv[1], 'w') as out:
    status = subprocess.run(sys.argv[2:], stdout=out).returncode
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
limitKiB=$((300 * 1024))
if [ "$mode" = sanitize ]; then
  read -r status peak < <(TARVOLEN_MEMORY_LIMIT=300M measured product.out timeout "$long" "$bin" product.dl)
  peak=$limitKiB
else
  read -r status peak < <(ulimit -v 3000000; TARVOLEN_MEMORY_LIMIT=300M measured product.out "$bin" product.dl)
fi
given_up='(* Out of memory: the query was given up at the memory limit of 300 MiB (TARVOLEN_MEMORY_LIMIT) *)'
[ "$status" -eq 0 ] && [ "$(cat product.out)" = "$(printf '(* product *)\n%s\n1.0().' "$given_up")" ] &&
  [ "$peak" -le $((limitKiB + 64 * 1024)) ] && [ "$peak" -ge $((limitKiB / 2)) ] ||
  fail "memory limit 300M: status $status, peak $peak KiB, output $(head -c 400 product.out)"

# A long session under a limit that one query fits: each query's memory is given back, so
# forty closures of a random graph (some 50 MB each) all answer under a limit of 150M.
python3 - <<'PY'
import random
random.seed(11)
edges = sorted({(random.randrange(600), random.randrange(600)) for _ in range(1300)})
with open('session.dl', 'w') as f:
    f.writelines('e(n%d, n%d).\n' % edge for edge in edges)
    f.write('p(X, Y) :- e(X, Y).\np(X, Y) :- p(X, Z) & e(Z, Y).\n')
    f.write('?- p(n1, Y) & p(Y, n1).\n?- p(X, Y).\n' * 20)
PY
one=$("$bin" session.dl | head -c 100000 | md5sum)
if [ "$mode" = sanitize ]; then
  read -r status peak < <(TARVOLEN_MEMORY_LIMIT=150M measured session.out timeout "$long" "$bin" session.dl)
else
  read -r status peak < <(ulimit -v 3000000; TARVOLEN_MEMORY_LIMIT=150M measured session.out "$bin" session.dl)
fi
[ "$status" -eq 0 ] && ! grep -q 'Out of memory' session.out && [ "$(head -c 100000 session.out | md5sum)" = "$one" ] ||
  fail "session under 150M: status $status, peak $peak KiB, output $(grep -m1 'Out of' session.out)"

# A limit that cannot be read is named, and the run goes on under the default one; a
# readable one that the run stays within says nothing.
printf '0.5 q(a).\n?- q(X).\n' > small.dl
for value in lots 0 4GiB 150% -1G; do
  out=$(TARVOLEN_MEMORY_LIMIT=$value "$bin" small.dl); status=$?
  expected="(* TARVOLEN_MEMORY_LIMIT=$value is not a memory size (such as 4G, 500M or 75%): the limit is 80% of memory *)"
  [ "$status" -eq 0 ] && [ "$out" = "$(printf '%s\n0.5(a).' "$expected")" ] ||
    fail "memory limit $value: status $status, output ${out:0:400}"
done
# A limit too small for any run to start is named with its bytes, and the default holds.
for value in 1K:1024 12345:12345 1.5:1 15.9M:16672358 0.01k:10; do
  out=$(TARVOLEN_MEMORY_LIMIT=${value%%:*} "$bin" small.dl); status=$?
  bytes=${value#*:}
  [ "$bytes" = 1 ] && unit=byte || unit=bytes
  expected="(* TARVOLEN_MEMORY_LIMIT=${value%%:*} is too small a memory limit ($bytes $unit, less than the 16 MiB a run needs): the limit is 80% of memory *)"
  [ "$status" -eq 0 ] && [ "$out" = "$(printf '%s\n0.5(a).' "$expected")" ] ||
    fail "memory limit ${value%%:*}: status $status, output ${out:0:400}"
done
for value in 2G 50% 1.5g 300MB 4g 16M 16777216 ""; do
  out=$(TARVOLEN_MEMORY_LIMIT=$value "$bin" small.dl); status=$?
  [ "$status" -eq 0 ] && [ "$out" = "0.5(a)." ] || fail "memory limit $value: status $status, output ${out:0:400}"
done

start=$(now)
"$bin" -nm pipe.dl > /dev/null
whole=$(( $(now) - start ))
start=$(now)
first=$("$bin" -nm pipe.dl | head -1); status=${PIPESTATUS[0]}
cut=$(( $(now) - start ))
[ "$status" -eq 0 ] && [ "$first" = "1.0(0)." ] && [ $((cut * 4)) -lt "$whole" ] ||
  fail "closed pipe: status $status, first line $first, $cut ns against $whole ns for the whole run"

# Many partial negations in one body: each reads the body before it twice (the join back
# and its key side), which must not turn into repeated work. 100,000 negations in a rule and
# in a query, with -nm; before the sharing was kept, 20 of them took seconds. And a rule of
# 100,000 literals with a comparison, which the optimiser pushes down the chain of joins.
python3 - <<'PY'
negations = ' & '.join(['!m(X)'] * 100000)
facts = '0.5 b(a,c).\n0.5 b(d,c).\n0.3 m(d).\n'
with open('negations_rule.dl', 'w') as f:
    f.write(facts + 'h(X) :- b(X,Y) & ' + negations + '.\n?- h(X).\n')
with open('negations_query.dl', 'w') as f:
    f.write(facts + '?- b(X,Y) & ' + negations + '.\n')
# A comparison goes down the whole chain of joins, into every literal.
with open('comparison_rule.dl', 'w') as f:
    f.write(facts + 'h(X) :- b(X,Y) & ' + ' & '.join(['b(X,Y)'] * 100000) + ' & >(X,b).\n?- h(X).\n')
PY
out=$(timeout "$long" "$bin" -nm negations_rule.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "$(printf '0.5(a).\n0.35(d).')" ] ||
  fail "rule of 100,000 partial negations: status $status, output ${out:0:200}"
out=$(timeout "$long" "$bin" -nm negations_query.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "$(printf '0.5(a, c).\n0.35(d, c).')" ] ||
  fail "query of 100,000 partial negations: status $status, output ${out:0:200}"
out=$(timeout "$long" "$bin" -nm comparison_rule.dl); status=$?
[ "$status" -eq 0 ] && [ "$out" = "0.5(d)." ] ||
  fail "rule of 100,000 literals and a comparison: status $status, output ${out:0:200}"

# The chain of 8,000 rules again, within 20 s of processor time (stratifying it in cubic time
# took 62 s).
out=$( (ulimit -t 20; "$bin" -nm chain.dl) ); status=$?
[ "$status" -eq 0 ] && [ "$out" = "1.0(a)." ] || fail "chain of 8,000 rules in 20 s of processor time: status $status"

# 100,000 copies of one fact merge in time linear in their number; the answer is 1 - 2^-100000.
python3 -c "print('0.5 p(a).\n' * 100000 + '?- p(a).')" > copies.dl
timeout "$long" "$bin" -nm copies.dl > copies.out; status=$?
out=$(tail -1 copies.out)
[ "$status" -eq 0 ] && [ "$out" = "1.0()." ] || fail "100,000 copies of a fact: status $status, last line ${out:0:200}"

# Output is written when a command or a query is done, not when the run ends: the first
# line ("~t" progress mark, or the answer of a first query) must reach the reader while the
# run is still reading its program from a pipe that this script holds open.
for program in mark_first answer_first; do
  rm -f in.fifo out.fifo
  mkfifo in.fifo out.fifo
  "$bin" -nm - < in.fifo > out.fifo &
  pid=$!
  exec 4> in.fifo
  if [ "$program" = mark_first ]; then printf '~t mark\n' >&4; else printf 'p(0).\n?- p(X).\n' >&4; fi
  exec 3< out.fifo
  first=""
  read -r -t 20 first <&3
  kill -0 "$pid" 2> /dev/null && busy=yes || busy=no
  exec 4>&-
  cat <&3 > /dev/null
  exec 3<&-
  wait "$pid"
  [ -n "$first" ] && [ "$busy" = yes ] || fail "$program: the first line ($first) did not come while the run was still reading"
done

exit $failed
