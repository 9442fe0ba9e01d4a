#!/usr/bin/env bash
# Bodies and steps that must not grow with what they pass on, within a memory and time cap in
# every mode: a rule of 500 chained literals over a chain of 1,000 edges keeps two columns
# from join to join instead of one per literal, and a naive step that projects a relation
# growing in every step (a selection of it, r(X, X), or a column of it, s(X, W)) keeps each
# projected tuple once instead of making all of them again.
#   growth.sh BINARY [sanitize]
# With "sanitize" no memory limit is set (the sanitizers reserve address space that a limit
# would refuse) and the time limit is longer.
set -u
source "$(dirname "$0")/harness.sh"

# Processor seconds and address space (KiB) for one run.
seconds=10
memory=120000
[ "$mode" = sanitize ] && seconds=120

python3 - <<'PY'
edges = lambda n: ''.join('e(n%d, n%d).\n' % (i, i + 1) for i in range(n))
with open('chain.dl', 'w') as f:
    body = ' & '.join('e(X%d, X%d)' % (i, i + 1) for i in range(500))
    f.write(edges(1000) + 'p(X0, X500) :- %s.\n?- p(X, Y).\n' % body)
with open('reproject.dl', 'w') as f:
    f.write(edges(1500) + 'r(n0, n0).\nr(Y, Y) :- r(X, X) & e(X, Y).\n?- r(X, Y).\n'
            's(n0, n0).\ns(Y, Y) :- s(X, W) & e(X, Y).\n?- s(X, Y).\n')
PY

run() {
  if [ "$mode" = sanitize ]; then
    (ulimit -t "$seconds"; "$bin" "$@")
  else
    (ulimit -t "$seconds" -v "$memory"; "$bin" "$@")
  fi
}

for flags in "-nm" "" "-n" "-no" "-nm -n" "-nm -no"; do
  # shellcheck disable=SC2086
  out=$(run $flags chain.dl); status=$?
  [ "$status" -eq 0 ] && [ "$(echo "$out" | wc -l)" -eq 501 ] &&
    [ "$(echo "$out" | head -1)" = "1.0(n0, n500)." ] && [ "$(echo "$out" | tail -1)" = "1.0(n99, n599)." ] ||
    fail "500 chained literals, flags '$flags': status $status, output ${out:0:200}"
  # shellcheck disable=SC2086
  out=$(run $flags reproject.dl); status=$?
  [ "$status" -eq 0 ] && [ "$(echo "$out" | wc -l)" -eq 3002 ] &&
    [ "$(echo "$out" | grep -c '^1.0(n\([0-9]*\), n\1).$')" -eq 3002 ] ||
    fail "r(Y, Y) and s(Y, Y) over 1,500 edges, flags '$flags': status $status, output ${out:0:200}"
done

exit $failed
