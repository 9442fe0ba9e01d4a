#!/usr/bin/env bash
# Runs one golden case: tarvolen with the words of <case>.args, then <case>.dl when present,
# standard input from <case>.in (else empty), in the case's own directory; the standard
# output must equal <case>.out byte for byte and the exit status must be 0. When the case has
# a sed script <case>.sed, the output passes through it first (to match values such as timer
# readings by pattern).
set -u
bin=$1
dir=$2
name=$(basename "$dir")
cd "$dir" || exit 2
args=()
if [ -f "$name.args" ]; then
  read -r -a args < <(tr '\n' ' ' < "$name.args"; echo)
fi
[ -f "$name.dl" ] && args+=("$name.dl")
input=/dev/null
[ -f "$name.in" ] && input="$name.in"
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$bin" "${args[@]}" < "$input" > "$actual"
status=$?
if [ -f "$name.sed" ]; then
  sed -f "$name.sed" "$actual" > "$actual.filtered" && mv "$actual.filtered" "$actual"
fi
if [ "$status" -ne 0 ]; then
  echo "exit status $status"
  exit 1
fi
if ! cmp -s "$actual" "$name.out"; then
  diff "$name.out" "$actual" | head -40
  exit 1
fi
