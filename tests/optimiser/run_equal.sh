#!/usr/bin/env bash
# Runs every body of bodies.txt with the facts of facts.dl under semi-naive and naive
# evaluation, with and without magic sets, each once with the optimiser (-o) and once
# without (-no): both must print the same answer lines, tuples in the same order and
# probabilities equal to 1e-12, and at least one body must print answers.
set -u
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
answered=0
while IFS=$'\t' read -r name rest; do
  case "$name" in ''|'#'*) continue ;; esac
  { cat "$here/facts.dl"; printf '%s\n' "$rest" | tr '\t' '\n'; } > "$work/$name.dl"
  for magic in -nm -m; do
    for mode in -sn -n; do
      for opt in -o -no; do
        (cd "$work" && "$bin" $magic $mode $opt "$name.dl") > "$work/out$opt" || status=1
        sed -n 's/^\([0-9][0-9.]*\)\((.*)\.\)$/\2\t\1/p' "$work/out$opt" > "$work/answers$opt"
      done
      [ -s "$work/answers-o" ] && answered=1
      if ! awk -F '\t' '
          FNR == NR { tuple[FNR] = $1; p[FNR] = $2; n = FNR; next }
          { m = FNR
            if (tuple[FNR] != $1) { print "tuple " FNR ": " tuple[FNR] " against " $1; bad = 1; next }
            d = p[FNR] - $2; if (d < 0) d = -d
            if (d > 1e-12) { print "probability of " $1 ": " p[FNR] " against " $2; bad = 1 } }
          END { if (n != m) { print n " answers against " m; bad = 1 }; exit bad }
        ' "$work/answers-o" "$work/answers-no"; then
        echo "$name ($magic $mode): -o and -no differ"
        status=1
      fi
    done
  done
done < "$here/bodies.txt"
if [ "$answered" -eq 0 ]; then
  echo "no body printed an answer"
  status=1
fi
exit $status
