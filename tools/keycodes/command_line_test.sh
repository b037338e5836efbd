#!/bin/sh
# keycodes' command line, without a terminal: --help on the standard output
# with status 0; anything else the usage line on the standard error and
# status 64. Neither may need the terminal.
#   command_line_test.sh KEYCODES
keycodes=$1
fail() {
  echo "keycodes command line: $*" >&2
  exit 1
}
out=$(setsid "$keycodes" --help </dev/null 2>/dev/null) ||
  fail "--help: status $?"
[ "$(printf '%s\n' "$out" | head -n 1)" = 'Usage: keycodes [--help]' ] ||
  fail "--help: $out"
for argument in --verbose -h --help2 x; do
  err=$(setsid "$keycodes" "$argument" </dev/null 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 64 ] || fail "$argument: status $status"
  [ "$err" = 'usage: keycodes [--help]' ] || fail "$argument: $err"
done
echo "keycodes command line: ok"
