#!/usr/bin/env bash
# Builds addrexport-batch in Release into build-bench/ and prints two
# Markdown tables: what reading the archive's text in another code page
# costs. 64 billing codes of the largest database (32767 keys, every
# record exported) whose names and address lines hold accented letters as
# an office with code page 850 stores them ("José Gonçalves Óscar 00042",
# "00042 Rua São João" as their 850 bytes: addrexport_batch_data --cp850),
# on a tmpfs, converted by the batch in turns, alternating, at -j cores and
# at -j 1:
#   plain  -q -f -o OUT --format asc
#   437    the same with --format csv --format jsonl (the text read in 437,
#          the default)
#   850    the same with --codepage 850
#   ascii  437 over the same codes with the ASCII names of bench/batch.sh
#          (what bytes 128..255 cost, whatever the code page)
# and, unless --no-database, 437 and 850 again with --database d.db. The
# first table: each pair's times (medians) and the median and range of the
# ratios of the runs taken side by side; the second: each command's median
# time and peak resident memory. Every run's NAME.ASC is compared by cmp
# with the first run's of its codes (the stored bytes, whatever the code
# page), and every NAME.csv with the first run's of its codes and code
# page; the CSV read in 850 must differ from the one read in 437 and say
# "José Gonçalves Óscar".
#
#   bench/codepage.sh [--runs N] [--codes N] [--jobs N] [--no-database]
#
#   --runs N         timed runs of each (default 7; the tables show medians)
#   --codes N        billing codes in the batch (default 64)
#   --jobs N         the parallel column (default: nproc)
#   --no-database    leaves out the runs with --database
#
# The data go to /dev/shm when it is a tmpfs; otherwise a tmpfs is mounted
# for the run (as root), or, failing that, build-bench/ is used and the
# table says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/arguments.sh
. "$root/bench/arguments.sh"
dir="$root/build-bench"
runs=7
codes=64
jobs=$(nproc)
database=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?"--runs needs a number"}; shift 2 ;;
    --codes) codes=${2:?"--codes needs a number"}; shift 2 ;;
    --jobs) jobs=${2:?"--jobs needs a number"}; shift 2 ;;
    --no-database) database=no; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench/codepage.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
positive_numbers "$runs" "$codes" "$jobs"

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target addrexport-batch \
  addrexport_batch_data addrexport_measure >/dev/null
batch="$dir/addrexport-batch"
measure="$dir/bench/addrexport_measure"

# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
# shellcheck source=bench/pairs.sh
. "$root/bench/pairs.sh"
make_work_folder addrexport-codepage-bench "$dir/codepage-data"
mkdir -p "$work/codes" "$work/ascii" "$work/results" "$work/ref"
"$dir/bench/addrexport_batch_data" --cp850 "$work/codes" "$codes"
"$dir/bench/addrexport_batch_data" "$work/ascii" "$codes"
mapfile -t names < <(cd "$work/codes" && ls -- *.KEY | sed 's/\.KEY$//')

whos=(plain 437 850 ascii)
[ "$database" = yes ] && whos+=(db437 db850)
# The options of each command after -q -f -j N -o OUT.
options() {
  local forms=(--format asc --format csv --format jsonl)
  case "$1" in
    plain) echo --format asc ;;
    437 | ascii) echo "${forms[@]}" ;;
    850) echo "${forms[@]}" --codepage 850 ;;
    db437) echo "${forms[@]}" --database d.db ;;
    db850) echo "${forms[@]}" --codepage 850 --database d.db ;;
  esac
}
# The codes a command converts, and the code page it reads their text in
# (for its CSV's reference).
codes_of() { case "$1" in ascii) echo ascii ;; *) echo codes ;; esac; }
page_of() { case "$1" in *850) echo 850 ;; *) echo 437 ;; esac; }

# same FILE REF: FILE is REF's bytes, or REF is made from FILE when there
# is none yet (the first run).
same() {
  if [ ! -e "$2" ]; then
    cp "$1" "$2"
  elif ! cmp -s "$1" "$2"; then
    echo "bench/codepage.sh: $1 differs from the first run's" >&2
    exit 1
  fi
}

# run WHO JOBS: one run in a fresh output and scratch folder, its time and
# peak memory appended to results/WHO.JOBS; its files checked.
run() {
  local who=$1 n=$2 name out="$work/out" data
  local -a opts
  read -r -a opts <<<"$(options "$who")"
  data=$(codes_of "$who")
  rm -rf "$out" "$work/scratch"
  mkdir -p "$out" "$work/scratch"
  if ! (cd "$work/scratch" && "$measure" "$work/last" "$batch" -q -f \
        -j "$n" -o "$out" "${opts[@]}" "${names[@]/#/$work/$data/}") >/dev/null \
        2>"$work/stderr"; then
    echo "bench/codepage.sh: $who -j $n failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  cat "$work/last" >>"$work/results/$who.$n"
  for name in "${names[@]}"; do
    same "$out/$name.ASC" "$work/ref/$name.$data.ASC"
    [ "$who" = plain ] && continue
    same "$out/$name.csv" "$work/ref/$name.$data.$(page_of "$who").csv"
    [ -s "$out/$name.jsonl" ] || {
      echo "bench/codepage.sh: $who -j $n made no $name.jsonl" >&2
      exit 1
    }
  done
  [ "${who#db}" = "$who" ] || [ -s "$work/scratch/d.db" ] || {
    echo "bench/codepage.sh: $who -j $n made no database" >&2
    exit 1
  }
}

# One untimed round first, then the timed rounds; every other round takes
# the commands in the reverse order.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 0 "$runs"); do
  order=("${whos[@]}")
  if [ $((round % 2)) -eq 1 ]; then
    mapfile -t order < <(printf '%s\n' "${whos[@]}" | tac)
  fi
  for n in "$jobs" 1; do
    for who in "${order[@]}"; do run "$who" "$n"; done
  done
  if [ "$round" -eq 0 ]; then rm -f "$work/results/"*; fi
done

# Each line is 135 bytes, and a final CR LF ends the file; the text read in
# 850 is not the text read in 437.
first=${names[0]}
for data in codes ascii; do
  size=$(stat -c %s "$work/ref/$first.$data.ASC")
  if [ "$size" -ne $((32766 * 135 + 2)) ]; then
    echo "bench/codepage.sh: $data/$first.ASC has $size bytes, not 32766" \
      "lines" >&2
    exit 1
  fi
done
if cmp -s "$work/ref/$first.codes.437.csv" "$work/ref/$first.codes.850.csv"; then
  echo "bench/codepage.sh: the CSV read in 850 is the one read in 437" >&2
  exit 1
fi
expected="José Gonçalves Óscar 00003,00003 Rua São João,Conceição,7000-501 Évora,Portugal"
if [ "$(sed -n 2p "$work/ref/$first.codes.850.csv" | tr -d '\r')" != "$expected" ]; then
  echo "bench/codepage.sh: the CSV read in 850 does not begin with" \
    "'$expected'" >&2
  exit 1
fi

calc() { awk "BEGIN { printf $1 }"; }
# median WHO JOBS FIELD: the median of field 1 (seconds) or 2 (KiB).
median() {
  sort -g -k"$3","$3" "$work/results/$1.$2" |
    awk -v f="$3" '{ v[NR] = $f }
      END { if (NR % 2) print v[(NR + 1) / 2];
            else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# A command's name in the tables.
label() {
  case "$1" in
    plain) echo "asc" ;;
    437) echo "forms, 437" ;;
    850) echo "forms, 850" ;;
    ascii) echo "forms, 437, ASCII names" ;;
    db437) echo "forms + database, 437" ;;
    db850) echo "forms + database, 850" ;;
  esac
}

echo "| A / B | A | B | median of pair ratios | range | runs |"
echo "|---|---|---|---|---|---|"
pairs=("850 437" "437 plain" "437 ascii")
[ "$database" = yes ] && pairs+=("db850 db437" "db437 437")
for pair in "${pairs[@]}"; do
  read -r a b <<<"$pair"
  for n in "$jobs" 1; do
    pair_row "$work/results/$a.$n" "$work/results/$b.$n" \
      "$(label "$a") / $(label "$b"), -j $n"
  done
done
echo
echo "asc: --format asc; forms: --format asc --format csv --format jsonl;" \
  "850: --codepage 850; database: --database d.db; ASCII names: those of" \
  "bench/batch.sh."
echo

cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')
input_mb=$(calc "\"%.0f\", $(du -sb "$work/codes" | cut -f1) / 1e6")
echo "Machine: $(nproc) cores ($cpu), $(uname -sr), data on a $place_note;" \
  "load average $load_before before the runs, $(cut -d' ' -f1-3 /proc/loadavg)" \
  "after."
echo "$codes codes of 32767 keys ($input_mb MB of input) with names in code" \
  "page 850 (and as many with ASCII names), $runs runs each, medians; every" \
  "NAME.ASC of a set of codes the same bytes in every run."
echo
echo "| command | -j $jobs | -j 1 | peak RSS, -j $jobs | peak RSS, -j 1 |"
echo "|---|---|---|---|---|"
for who in "${whos[@]}"; do
  echo "| $(label "$who") |" \
    "$(calc "\"%.3f s\", $(median "$who" "$jobs" 1)") |" \
    "$(calc "\"%.3f s\", $(median "$who" 1 1)") |" \
    "$(calc "\"%.1f MiB\", $(median "$who" "$jobs" 2) / 1024") |" \
    "$(calc "\"%.1f MiB\", $(median "$who" 1 2) / 1024") |"
done
echo

for n in "$jobs" 1; do
  r=$(pair_row "$work/results/850.$n" "$work/results/437.$n" x |
    cut -d'|' -f5 | tr -d ' ')
  echo "- --codepage 850 against 437 with the forms at -j $n: ${r}×" \
    "(goal ≤ 1.05: $(calc "\"%s\", ($r <= 1.05 ? \"met\" : \"NOT met\")"))"
done
