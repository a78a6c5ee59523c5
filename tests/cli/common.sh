# What the command line's outside checks share: a failure count, a scratch
# folder removed on exit, and the end line. Sourced by the *_test.sh here.
fails=0
fail() {
  echo "FAIL: $*" >&2
  fails=$((fails + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM

# finish WHAT: exit 1 when any check failed.
finish() {
  [ "$fails" -eq 0 ] || { echo "$fails failures" >&2; exit 1; }
  echo "$1: all checks passed"
}
