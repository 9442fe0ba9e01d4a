# The common start of the end-to-end limit scripts, sourced after `set -u`: the binary and
# the mode from the arguments, a scratch directory to run in (removed on exit), and `fail`,
# which prints a failure and marks the script as failed.
bin=$1
mode=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
failed=0

fail() {
  echo "FAILED: $*"
  failed=1
}
