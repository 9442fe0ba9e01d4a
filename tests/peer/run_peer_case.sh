#!/usr/bin/env bash
# Runs one peer case: each query of <case>.pd is answered alone (the program's other lines plus
# that query), with the options given after the case, and every answer tuple and probability must
# match the peer's <case>.expected (tolerance 1e-9); a query without expected lines must print
# no answer line.
set -u
bin=$1
case=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -v '^?-' "$case.pd" > "$work/program.dl"
status=0
n=0
while IFS= read -r query; do
  n=$((n + 1))
  { cat "$work/program.dl"; printf '%s\n' "$query"; } > "$work/q$n.dl"
  (cd "$work" && "$bin" "$@" "q$n.dl") > "$work/q$n.out"
  # Answer lines of a query: probability, then the tuple text form, then ".".
  sed -n 's/^\([0-9][0-9.]*\)\((.*)\)\.$/\2\t\1/p' "$work/q$n.out" | sort > "$work/got"
  awk -F '\t' -v q="$query" '$1 == q { print $2 "\t" $3 }' "$case.expected" | sort > "$work/want"
  if ! awk -F '\t' '
      FILENAME == ARGV[1] { want[$1] = $2; next }
      { got[$1] = $2 }
      END {
        bad = 0
        for (t in want) {
          if (!(t in got)) { print "missing " t " " want[t]; bad = 1; continue }
          d = got[t] - want[t]; if (d < 0) d = -d
          if (d > 1e-9) { print "tuple " t ": got " got[t] ", want " want[t]; bad = 1 }
        }
        for (t in got) if (!(t in want)) { print "unexpected " t " " got[t]; bad = 1 }
        exit bad
      }' "$work/want" "$work/got"; then
    echo "in query: $query"
    sed 's/^/  | /' "$work/q$n.out" | head -20
    status=1
  fi
done < <(grep '^?-' "$case.pd")
exit $status
