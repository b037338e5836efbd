# shellcheck shell=bash
# Sourced by the benchmarks' scripts, before they read their arguments.
#
#   usage                      prints the script's header comment (what it
#                              does and its options)
#   positive_numbers VALUE...  exits with status 2, naming the value, unless
#                              every VALUE is a whole number above 0
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; }

positive_numbers() {
  local n
  for n in "$@"; do
    case "$n" in
      '' | *[!0-9]* | 0)
        echo "bench/${0##*/}: '$n' is not a positive number" >&2
        exit 2 ;;
    esac
  done
}
