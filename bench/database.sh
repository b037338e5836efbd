#!/usr/bin/env bash
# Builds the database load benchmark in Release into build-bench/ and
# prints one Markdown table: CODES codes of ROWS exported records each
# (default 64 x 32767, the size of the 64 largest codes) on a tmpfs,
# loaded three ways, alternating, medians of RUNS runs on one core:
#   database  the batch's database writer, rows one by one (as with one
#             job): addresses (every key exported, so each key record is
#             its line's row), codes, the indexes, the reconciliation,
#             the rename
#   ledger    the same with a deleted key before each exported one: as
#             many key_records rows of their own
#   pieces    the first, each code's rows built in a piece of the
#             database that the writer takes whole (as with several jobs,
#             which build the pieces at once; here all on one core)
#   csv       the same records written as the CSV form, one file a code,
#             then loaded by the sqlite3 tool's .import into one table
# and the rows a second of each, by the processor time spent (user and
# system: what one core gives, however busy the machine) and by the time
# it took. The loader times its own part, after it has made the records
# in memory; .import is timed as a whole process.
#
#   bench/database.sh [--runs N] [--codes N] [--rows N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/arguments.sh
. "$root/bench/arguments.sh"
dir="$root/build-bench"
runs=5
codes=64
rows=32767
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?"--runs needs a number"}; shift 2 ;;
    --codes) codes=${2:?"--codes needs a number"}; shift 2 ;;
    --rows) rows=${2:?"--rows needs a number"}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench/database.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
positive_numbers "$runs" "$codes" "$rows"
command -v sqlite3 >/dev/null || {
  echo "bench/database.sh: the sqlite3 tool is missing (scripts/deps.sh)" >&2
  exit 1
}

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target addrexport_database_load >/dev/null
load="$dir/bench/addrexport_database_load"

if [ "$(stat -f -c %T /dev/shm 2>/dev/null || true)" = "tmpfs" ]; then
  work=$(mktemp -d /dev/shm/addrexport-database-bench.XXXXXX)
  place="tmpfs at /dev/shm"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/addrexport-database-bench.XXXXXX")
  place="NOT a tmpfs: $work"
fi
trap 'rm -rf "$work"' EXIT
# One core: the writer is one thread, and so is the sqlite3 tool.
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A times cpus
for ((run = 1; run <= runs; run++)); do
  for mode in database ledger pieces; do
    rm -rf "$work/$mode" && mkdir -p "$work/$mode"
    out=$("${pin[@]}" "$load" "$mode" "$work/$mode" "$codes" "$rows")
    times[$mode]+="$(echo "$out" | awk '{ print $4 }') "
    cpus[$mode]+="$(echo "$out" | awk '{ print $6 }') "
  done
  rm -rf "$work/csv" && mkdir -p "$work/csv"
  csv_out=$("${pin[@]}" "$load" csv "$work/csv" "$codes" "$rows")
  csv_write=$(echo "$csv_out" | awk '{ print $4 }')
  csv_cpu=$(echo "$csv_out" | awk '{ print $6 }')
  {
    echo "CREATE TABLE addresses (name TEXT, line1 TEXT, line2 TEXT,"
    echo "  line3 TEXT, line4 TEXT);"
    echo ".mode csv"
    for f in "$work/csv"/*.csv; do echo ".import --skip 1 '$f' addresses"; done
  } >"$work/import.sql"
  start=$(now)
  TIMEFORMAT='%3U %3S'
  import_cpu=$( { time "${pin[@]}" sqlite3 "$work/csv/import.db" \
    <"$work/import.sql" >/dev/null; } 2>&1 | awk '{ print $1 + $2 }')
  import=$(echo "$(now) - $start" | bc)
  loaded=$(sqlite3 "$work/csv/import.db" 'SELECT count(*) FROM addresses')
  [ "$loaded" -eq $((codes * rows)) ] || {
    echo "bench/database.sh: .import loaded $loaded rows" >&2
    exit 1
  }
  times[csv]+="$(echo "$csv_write + $import" | bc) "
  times[import]+="$import "
  cpus[csv]+="$(echo "$csv_cpu + $import_cpu" | bc) "
  cpus[import]+="$import_cpu "
done

total=$((codes * rows))
med() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | median; }
rate() { echo "$total / $1" | bc; }
echo "$codes codes x $rows rows = $total address rows, $place, one core,"
echo "median of $runs runs (the records made in memory first, untimed)"
echo
echo "| load | CPU seconds | rows/s of CPU | seconds | rows/s |"
echo "|---|---:|---:|---:|---:|"
row() {
  local cpu wall
  cpu=$(med "${cpus[$2]}")
  wall=$(med "${times[$2]}")
  printf '| %s | %.2f | %s | %.2f | %s |\n' "$1" "$cpu" "$(rate "$cpu")" \
    "$wall" "$(rate "$wall")"
}
row "database writer (addresses)" database
row "database writer (addresses, a deleted key before each)" ledger
row "database writer, rows in pieces (one core)" pieces
row "CSV form + sqlite3 .import" csv
row "sqlite3 .import alone" import
echo
printf 'CSV + .import against the database writer: %.2f times the CPU time\n' \
  "$(echo "$(med "${cpus[csv]}") / $(med "${cpus[database]}")" | bc -l)"
