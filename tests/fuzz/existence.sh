#!/usr/bin/env bash
# Literals whose variables nothing else in the rule needs are existence tests, not factors of
# a product: rules such as q(X) :- a(X) & b(Y) & c(Z, W) & d(V). answer in little memory and
# time in every mode (the product of four relations of 200 facts is 1.6 billion rows).
#   existence.sh BINARY [sanitize]
# With "sanitize" no memory limit is set (the sanitizers reserve address space that a limit
# would refuse) and the time limit is longer.
set -u
source "$(dirname "$0")/harness.sh"

# Processor seconds and address space (KiB) for one run.
seconds=10
memory=60000
[ "$mode" = sanitize ] && seconds=120

python3 - <<'PY'
def facts(name, arity, n, weight=''):
    return ''.join('%s%s(%s).\n' % (weight, name, ', '.join('%s%d_%d' % (name, i, k) for k in range(arity)))
                   for i in range(n))
with open('four.dl', 'w') as f:
    f.write(facts('a', 1, 200) + facts('b', 1, 200) + facts('c', 2, 200) + facts('d', 1, 200))
    f.write('q(X) :- a(X) & b(Y) & c(Z, W) & d(V).\n?- q(X).\n')
# The existence tests first, and a column of a joined literal that nothing needs.
with open('six.dl', 'w') as f:
    f.write(''.join(facts(r, 2 if r == 'c' else 1, 100) for r in 'abcdef'))
    f.write('q(X) :- b(Y) & c(Z, W) & a(X) & d(V) & e(U) & f(T).\n')
    f.write(''.join('ac(a%d_0, w%d).\n' % (i, i % 7) for i in range(100)))
    f.write('r(X) :- q(X) & ac(X, W) & f(T).\n?- q(X).\n?- r(X).\n')
names = 'bcdefghijk'
with open('ten.dl', 'w') as f:
    f.write(facts('a', 1, 1000) + ''.join(facts(r, 1, 1000) for r in names))
    f.write('q(X) :- a(X) & %s.\n?- q(X).\n' % ' & '.join('%s(Y%d)' % (r, i) for i, r in enumerate(names)))
# Literals joined only among themselves: a pair sharing a variable and a path of two edges,
# each one test, not a product of 2,000 by 2,000 rows with a.
with open('groups.dl', 'w') as f:
    f.write(facts('a', 1, 2000) + ''.join('%s(v%d).\n' % (r, i) for r in 'bc' for i in range(2000)))
    f.write(''.join('e(n%d, n%d).\n' % (i, i + 1) for i in range(2000)))
    f.write('q(X) :- a(X) & b(Y) & c(Y).\nr(X) :- a(X) & e(Y, Z) & e(Z, W).\n?- q(X).\n?- r(X).\n')
# Uncertain facts: each answer holds with 0.5 * (1 - 0.5^3)^3.
with open('uncertain.dl', 'w') as f:
    f.write(facts('a', 1, 2, '0.5 ') + facts('b', 1, 3, '0.5 ') + facts('c', 2, 3, '0.5 ') + facts('d', 1, 3, '0.5 '))
    f.write('q(X) :- a(X) & b(Y) & c(Z, W) & d(V).\n?- q(X).\n')
PY

run() {
  if [ "$mode" = sanitize ]; then
    (ulimit -t "$seconds"; "$bin" "$@")
  else
    (ulimit -t "$seconds" -v "$memory"; "$bin" "$@")
  fi
}

# Runs FILE with FLAGS and checks that it prints COUNT lines, each a sure answer of a.
all_of_a() {
  local flags=$1 file=$2 count=$3 what=$4 out status
  # shellcheck disable=SC2086
  out=$(run $flags "$file"); status=$?
  [ "$status" -eq 0 ] && [ "$(echo "$out" | grep -c '^1.0(a')" -eq "$count" ] &&
    [ "$(echo "$out" | wc -l)" -eq "$count" ] ||
    fail "$what, flags '$flags': status $status, output ${out:0:200}"
}

for flags in "-nm" "" "-n" "-no" "-nm -n" "-nm -no"; do
  # shellcheck disable=SC2086
  out=$(run $flags four.dl); status=$?
  [ "$status" -eq 0 ] && [ "$(echo "$out" | wc -l)" -eq 200 ] && [ "$(echo "$out" | head -1)" = "1.0(a0_0)." ] ||
    fail "four literals of 200 facts, flags '$flags': status $status, output ${out:0:200}"
  all_of_a "$flags" six.dl 200 "six literals of 100 facts"
  # shellcheck disable=SC2086
  out=$(run $flags ten.dl); status=$?
  [ "$status" -eq 0 ] && [ "$(echo "$out" | wc -l)" -eq 1000 ] && [ "$(echo "$out" | tail -1)" = "1.0(a9_0)." ] ||
    fail "ten existence tests of 1,000 facts, flags '$flags': status $status, output ${out:0:200}"
  all_of_a "$flags" groups.dl 4000 "groups of literals beside 2,000 facts"
  # shellcheck disable=SC2086
  out=$(run $flags uncertain.dl); status=$?
  [ "$status" -eq 0 ] && [ "$out" = "$(printf '0.3349609375(a0_0).\n0.3349609375(a1_0).')" ] ||
    fail "uncertain facts, flags '$flags': status $status, output ${out:0:200}"
done

exit $failed
