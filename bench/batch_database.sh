#!/usr/bin/env bash
# Builds addrexport-batch in Release into build-bench/ and prints one
# Markdown table: the whole batch over the 64 largest codes (32767 keys,
# every record exported) on a tmpfs, two ways, alternating, medians of RUNS
# runs:
#   --database   addrexport-batch --all codes --database run.db
#   csv+.import  addrexport-batch --all codes --format csv, then the
#                sqlite3 tool's .import of every NAME.csv into one table
#                (the pipeline a user builds without --database)
# at -j cores and at -j 1, with the ratio of the two, and the address rows
# a second of the database's whole run.
#
#   bench/batch_database.sh [--runs N] [--codes N] [--jobs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/arguments.sh
. "$root/bench/arguments.sh"
dir="$root/build-bench"
runs=5
codes=64
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?"--runs needs a number"}; shift 2 ;;
    --codes) codes=${2:?"--codes needs a number"}; shift 2 ;;
    --jobs) jobs=${2:?"--jobs needs a number"}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench/batch_database.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
positive_numbers "$runs" "$codes" "$jobs"
command -v sqlite3 >/dev/null || {
  echo "bench/batch_database.sh: the sqlite3 tool is missing (scripts/deps.sh)" >&2
  exit 1
}

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target addrexport-batch \
  addrexport_batch_data >/dev/null
batch="$dir/addrexport-batch"

# shellcheck source=bench/work_folder.sh
source "$root/bench/work_folder.sh"
make_work_folder addrexport-batch-database-bench "$dir/batch-database-data"
mkdir -p "$work/codes"
"$dir/bench/addrexport_batch_data" "$work/codes" "$codes"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
med() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | median; }

# One run of each way at `j` jobs; adds the seconds to times[WAY-j].
declare -A times
run_database() {
  local j=$1
  rm -rf "$work/out" "$work/run.db" && mkdir "$work/out"
  local start
  start=$(now)
  "$batch" -q -j "$j" --all "$work/codes" -o "$work/out" \
    --database "$work/run.db" >/dev/null
  times[database-$j]+="$(echo "$(now) - $start" | bc) "
  local rows
  rows=$(sqlite3 "$work/run.db" 'SELECT count(*) FROM addresses')
  [ "$rows" -eq $((codes * 32766)) ] || {
    echo "bench/batch_database.sh: the database holds $rows rows" >&2
    exit 1
  }
}
run_csv_import() {
  local j=$1
  rm -rf "$work/out" "$work/import.db" && mkdir "$work/out"
  local start
  start=$(now)
  "$batch" -q -j "$j" --all "$work/codes" -o "$work/out" --format csv \
    >/dev/null
  {
    echo "CREATE TABLE addresses (name TEXT, line1 TEXT, line2 TEXT,"
    echo "  line3 TEXT, line4 TEXT);"
    echo ".mode csv"
    for f in "$work/out"/*.csv; do echo ".import --skip 1 '$f' addresses"; done
  } | sqlite3 "$work/import.db"
  times[csv-$j]+="$(echo "$(now) - $start" | bc) "
}

for ((run = 1; run <= runs; run++)); do
  for j in "$jobs" 1; do
    run_database "$j"
    run_csv_import "$j"
  done
done

total=$((codes * 32766))
echo "$codes codes x 32766 exported rows = $total address rows, $place_note,"
echo "median of $runs runs"
echo
echo "| jobs | --database | rows/s | --format csv + .import | ratio |"
echo "|---:|---:|---:|---:|---:|"
for j in "$jobs" 1; do
  d=$(med "${times[database-$j]}")
  c=$(med "${times[csv-$j]}")
  printf '| %s | %.2f s | %s | %.2f s | %.2f |\n' "$j" "$d" \
    "$(echo "$total / $d" | bc)" "$c" "$(echo "$c / $d" | bc -l)"
done
echo
echo "ratio: the CSV + .import pipeline's time over --database's (above 1:"
echo "--database is faster)"
