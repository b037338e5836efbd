#!/usr/bin/env bash
# Builds addrexport-batch and its benchmark in Release into build-bench/ and
# prints two Markdown tables: 64 billing codes of the largest database
# (32767 keys, every record exported) on a tmpfs, converted by the batch,
# by the limit (bench/batch_limit.cpp: the least work a batch takes, each
# input read once in large pieces, NAME.ASC written in one piece) and by a
# baseline that makes the same file calls as the batch's walk once made
# (bench/batch_baseline.cpp), all writing the same bytes, alternating, at
# -j cores, at -j 1 and on two cores (taskset -c 0,1, -j 2). The first
# table: each pair's times (medians) and the median and range of the
# ratios of the runs taken side by side; the second: the speed-up and the
# peak resident memory at 1 and at cores jobs, for a small, the largest and
# a 3 GB sparse NAME.ADD, and for 8 codes against 64. Every export of every
# run is compared with the baseline's by cmp.
#
#   bench/batch.sh [--runs N] [--codes N] [--jobs N] [--extra "OPTIONS"]
#
#   --runs N     timed runs of each (default 7; the table shows medians)
#   --codes N    billing codes in the batch (default 64)
#   --jobs N     the parallel column (default: nproc)
#   --extra OPT  also runs the batch with these options added (one
#                argument, split at blanks) and shows it as a further
#                column, against the plain batch and against the limit with
#                its SHA-256 of every input and output (--sha256: the work
#                an audit's manifest must do); "not available" when the
#                batch refuses them. Files the options name relative to the
#                current folder are made in a scratch folder, emptied
#                before each run. Also against the limit that writes the
#                outputs the options ask for too (NAME.csv, the report,
#                the manifest ...) as copies of one run's, hashing each:
#                what is left is what making them costs.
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
extra=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?"--runs needs a number"}; shift 2 ;;
    --codes) codes=${2:?"--codes needs a number"}; shift 2 ;;
    --jobs) jobs=${2:?"--jobs needs a number"}; shift 2 ;;
    --extra) extra=${2?"--extra needs the options"}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench/batch.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
positive_numbers "$runs" "$codes" "$jobs"
read -r -a extra_args <<<"$extra"

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target addrexport-batch \
  addrexport_batch_data addrexport_batch_baseline addrexport_batch_limit \
  addrexport_measure >/dev/null
batch="$dir/addrexport-batch"
baseline="$dir/bench/addrexport_batch_baseline"
limit="$dir/bench/addrexport_batch_limit"
data_tool="$dir/bench/addrexport_batch_data"
measure="$dir/bench/addrexport_measure"

# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
# shellcheck source=bench/pairs.sh
. "$root/bench/pairs.sh"
make_work_folder addrexport-batch-bench "$dir/batch-data"

# The codes: the batch's own copies of the largest database; a small one
# and one whose NAME.ADD is 3 GB, mostly a hole.
mkdir -p "$work/codes" "$work/small" "$work/sparse" "$work/out" \
  "$work/scratch" "$work/results"
"$data_tool" "$work/codes" "$codes"
"$data_tool" "$work/small" 1 1000
"$data_tool" --scattered "$work/sparse" SPARSE
truncate -s 3G "$work/sparse/SPARSE.ADD"
mapfile -t all_codes < <(cd "$work/codes" && ls -- *.KEY | sed 's/\.KEY$//')
few=$((codes < 8 ? codes : 8))

# The operands of a code set: "codes" (all), "few" (the first 8), "one"
# (the first), "small", "sparse".
code_paths() {
  case "$1" in
    codes) printf '%s\n' "${all_codes[@]/#/$work/codes/}" ;;
    few) printf '%s\n' "${all_codes[@]:0:$few}" | sed "s|^|$work/codes/|" ;;
    one) echo "$work/codes/${all_codes[0]}" ;;
    small) echo "$work/small/C00" ;;
    sparse) echo "$work/sparse/SPARSE" ;;
  esac
}

# The folder of the baseline's exports a set's exports are compared with.
ref_of() {
  case "$1" in
    small | sparse) echo "$work/ref/$1" ;;
    *) echo "$work/ref/codes" ;;
  esac
}

# run WHO JOBS SET OUT: one run, its wall time and peak memory appended to
# results/WHO.JOBS.SET; every export compared with the reference. JOBS
# "two" is -j 2 on two cores (taskset -c 0,1).
last_status=0
run() {
  local who=$1 n=$2 set=$3 out=$4
  local -a paths cmd
  mapfile -t paths < <(code_paths "$set")
  local j=$n
  local -a on=()
  if [ "$n" = two ]; then
    j=2
    on=(taskset -c 0,1)
  fi
  case "$who" in
    baseline) cmd=("$baseline" "$out" "$j" "${paths[@]}") ;;
    limit) cmd=("$limit" "$out" "$j" "${paths[@]}") ;;
    limit_sha256) cmd=("$limit" --sha256 "$out" "$j" "${paths[@]}") ;;
    limit_outputs) cmd=("$limit" --sha256 --outputs-of "$work/ref/extra"
                        "${extra_run_files[@]}" "$out" "$j" "${paths[@]}") ;;
    batch) cmd=("$batch" -q -j "$j" -o "$out" "${paths[@]}") ;;
    extra) cmd=("$batch" -q -j "$j" -o "$out" "${extra_args[@]}" \
                "${paths[@]}") ;;
  esac
  cmd=("${on[@]}" "${cmd[@]}")
  rm -rf "$out" "$work/scratch"
  mkdir -p "$out" "$work/scratch"
  set +e
  (cd "$work/scratch" && "$measure" "$work/last" "${cmd[@]}") \
    >/dev/null 2>"$work/stderr"
  last_status=$?
  set -e
  [ "$last_status" -eq 0 ] || return 0
  cat "$work/last" >>"$work/results/$who.$n.$set"
  local p name ref
  ref=$(ref_of "$set")
  [ "$out" != "$ref" ] || return 0
  [ "$who" != extra ] || [ "$extra_compared" = yes ] || return 0
  for p in "${paths[@]}"; do
    name=${p##*/}
    if ! cmp -s "$out/$name.ASC" "$ref/$name.ASC"; then
      echo "bench/batch.sh: $who -j $n: $name.ASC differs from the" \
        "baseline's" >&2
      exit 1
    fi
  done
}

must_run() {
  run "$@"
  if [ "$last_status" -ne 0 ]; then
    echo "bench/batch.sh: $1 -j $2 $3 failed (status $last_status):" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
}

# The reference exports, by the baseline, checked for their size.
# Each line is 135 bytes, and a final CR LF ends the file.
check_size() {
  local size
  size=$(stat -c %s "$1")
  if [ "$size" -ne $(($2 * 135 + 2)) ]; then
    echo "bench/batch.sh: $1 has $size bytes, not $2 lines" >&2
    exit 1
  fi
}
for set in codes small sparse; do
  must_run baseline "$jobs" "$set" "$(ref_of "$set")"
done
for name in "${all_codes[@]}"; do
  check_size "$work/ref/codes/$name.ASC" 32766
done
check_size "$work/ref/small/C00.ASC" 999
check_size "$work/ref/sparse/SPARSE.ASC" 32766
rm -f "$work/results/"*

# Whether the batch takes the extra options: tried once on the small code.
extra_state=none
extra_note=""
# The probe run is not compared by run(): it decides whether there is
# anything to compare.
extra_compared=no
if [ ${#extra_args[@]} -gt 0 ]; then
  run extra 1 small "$work/out"
  if [ "$last_status" -eq 0 ]; then
    extra_state=yes
    extra_compared=yes
    if [ ! -e "$work/out/C00.ASC" ]; then
      extra_compared=no
      extra_note="no NAME.ASC made: its exports not compared"
    elif ! cmp -s "$work/out/C00.ASC" "$work/ref/small/C00.ASC"; then
      echo "bench/batch.sh: with $extra, C00.ASC differs from the" \
        "baseline's" >&2
      exit 1
    fi
  else
    extra_state=refused
    extra_note="not available (status $last_status: $(head -n 1 "$work/stderr"))"
  fi
  rm -f "$work/results/"*
fi
whos=(batch limit baseline)
memory_whos=(batch baseline)
extra_run_files=()
if [ "$extra_state" = yes ]; then
  whos+=(extra limit_sha256)
  memory_whos+=(extra)
  # The outputs the options make beside NAME.ASC (NAME.csv, the report,
  # the manifest ...), made once by the batch: the limit that writes them
  # too copies these bytes, hashing each (--outputs-of, --run-file).
  must_run extra "$jobs" codes "$work/ref/extra"
  mkdir -p "$work/ref/extra_run"
  for f in "$work/scratch"/*; do
    [ -f "$f" ] || continue
    mv "$f" "$work/ref/extra_run/"
    extra_run_files+=(--run-file "$work/ref/extra_run/${f##*/}")
  done
  whos+=(limit_outputs)
  rm -f "$work/results/"*
fi

# One untimed run of each first, then the timed runs, alternating.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 0 "$runs"); do
  for n in "$jobs" 1 two; do
    for who in "${whos[@]}"; do must_run "$who" "$n" codes "$work/out"; done
  done
  if [ "$round" -eq 0 ]; then rm -f "$work/results/"*; fi
done
for round in $(seq 1 "$runs"); do
  for set in one small sparse few; do
    for who in "${memory_whos[@]}"; do must_run "$who" 1 "$set" "$work/out"; done
  done
done

# median WHO JOBS SET FIELD: the median of field 1 (seconds) or 2 (KiB).
median() {
  sort -g -k"$4","$4" "$work/results/$1.$2.$3" |
    awk -v f="$4" '{ v[NR] = $f }
      END { if (NR % 2) print v[(NR + 1) / 2];
            else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
calc() { awk "BEGIN { printf $1 }"; }
seconds() { calc "\"%.3f\", $(median "$1" "$2" "$3" 1)"; }
mib() { calc "\"%.1f MiB\", $(median "$1" "$2" "$3" 2) / 1024"; }
ratio() { calc "\"%.2f\", $1 / $2"; }

declare -A t_n t_1 speedup
for who in "${whos[@]}"; do
  t_n[$who]=$(seconds "$who" "$jobs" codes)
  t_1[$who]=$(seconds "$who" 1 codes)
  speedup[$who]=$(ratio "${t_1[$who]}" "${t_n[$who]}")
done
input_mb=$(calc "\"%.0f\", $(du -sb "$work/codes" | cut -f1) / 1e6")
small_kb=$(calc "\"%.0f\", $(du -sb "$work/small" | cut -f1) / 1e3")
sparse_disk_kib=$(du -sk "$work/sparse/SPARSE.ADD" | cut -f1)

# pair A B JOBS LABEL: a row of the first table, the runs of A and B taken
# side by side (the n-th of each came from the same round).
pair() {
  pair_row "$work/results/$1.$3.codes" "$work/results/$2.$3.codes" "$4"
}
echo "| A / B | A | B | median of pair ratios | range | runs |"
echo "|---|---|---|---|---|---|"
for n in "$jobs" 1 two; do
  where="-j $n"
  [ "$n" = two ] && where="two cores, -j 2"
  pair batch limit "$n" "batch / limit, $where"
done
for n in "$jobs" 1 two; do
  where="-j $n"
  [ "$n" = two ] && where="two cores, -j 2"
  pair batch baseline "$n" "batch / same-calls baseline, $where"
done
if [ "$extra_state" = yes ]; then
  for n in "$jobs" 1 two; do
    where="-j $n"
    [ "$n" = two ] && where="two cores, -j 2"
    pair extra limit_sha256 "$n" "batch $extra / limit --sha256, $where"
    pair extra limit_outputs "$n" \
      "batch $extra / limit --sha256 writing its outputs too, $where"
    pair extra batch "$n" "batch $extra / batch, $where"
  done
fi
echo

cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')
echo "Machine: $(nproc) cores ($cpu), $(uname -sr), data on a $place_note;" \
  "load average $load_before before the runs, $(cut -d' ' -f1-3 /proc/loadavg)" \
  "after."
echo "$codes codes of 32767 keys ($input_mb MB of input), $runs runs each," \
  "medians; every export compared with the baseline's."
echo
case "$extra_state" in
  none) echo "| | baseline | batch | ratio |"
        echo "|---|---|---|---|" ;;
  *) echo "| | baseline | batch | ratio | batch $extra | ratio to batch |"
     echo "|---|---|---|---|---|---|" ;;
esac

# row LABEL BASELINE BATCH RATIO [EXTRA EXTRA_RATIO]
row() {
  local line="| $1 | $2 | $3 | $4 |"
  case "$extra_state" in
    yes) line+=" ${5:-} | ${6:-} |" ;;
    refused) line+=" not available | |" ;;
  esac
  echo "$line"
}
# time_row LABEL JOBS; peak_row LABEL JOBS SET
time_row() {
  local -n t=$2
  local more=()
  [ "$extra_state" = yes ] &&
    more=("${t[extra]} s" "$(ratio "${t[extra]}" "${t[batch]}")")
  row "$1" "${t[baseline]} s" "${t[batch]} s" \
    "$(ratio "${t[batch]}" "${t[baseline]}")" "${more[@]}"
}
peak_row() {
  local more=()
  [ "$extra_state" = yes ] && more=("$(mib extra "$2" "$3")")
  row "$1" "$(mib baseline "$2" "$3")" "$(mib batch "$2" "$3")" "" \
    "${more[@]}"
}
rate() { calc "\"%.0f MB/s\", $input_mb / ${t_n[$1]}"; }

time_row "whole batch, -j $jobs" t_n
time_row "whole batch, -j 1" t_1
more=()
[ "$extra_state" = yes ] && more=("${speedup[extra]}×" "")
row "speed-up of -j $jobs over -j 1" "${speedup[baseline]}×" \
  "${speedup[batch]}×" "" "${more[@]}"
more=()
[ "$extra_state" = yes ] && more=("$(rate extra)" "")
row "input converted per second, -j $jobs" "$(rate baseline)" \
  "$(rate batch)" "" "${more[@]}"
peak_row "peak RSS, $codes codes, -j 1" 1 codes
peak_row "peak RSS, $codes codes, -j $jobs" "$jobs" codes
peak_row "peak RSS, $few codes, -j 1" 1 few
peak_row "peak RSS, one code of 32767 keys (6 MB), -j 1" 1 one
peak_row "peak RSS, one code of 1000 keys ($small_kb KB), -j 1" 1 small
peak_row "peak RSS, one code, 3 GB sparse NAME.ADD, -j 1" 1 sparse
echo
if [ -n "$extra_note" ]; then
  echo "With $extra: $extra_note"
  echo
fi

goal() { calc "\"%s\", ($1 <= $2 ? \"met\" : \"NOT met\")"; }
for n in "$jobs" 1 two; do
  r=$(ratio "$(median batch "$n" codes 1)" "$(median limit "$n" codes 1)")
  echo "- batch against the limit at -j $n: $r× (goal at most 1.3×:" \
    "$(goal "$r" 1.3))"
done
echo "- speed-up of -j $jobs over -j 1: batch ${speedup[batch]}×," \
  "baseline ${speedup[baseline]}×"
if [ "$extra_state" = yes ]; then
  # extra_goal LIMIT WORDS: the batch with the options against a limit,
  # at each number of jobs.
  extra_goal() {
    local n r
    for n in "$jobs" 1 two; do
      r=$(ratio "$(median extra "$n" codes 1)" "$(median "$1" "$n" codes 1)")
      echo "- batch $extra against the limit $2 at -j $n: $r× (goal at" \
        "most 1.3×: $(goal "$r" 1.3))"
    done
  }
  # Against the limit that hashes every input and NAME.ASC, then against
  # the one that also writes and hashes the outputs the options ask for,
  # as copies of the batch's own bytes: what is left is making them. The
  # ratio to the plain batch is told as it is, the plain batch being near
  # the limit itself.
  extra_goal limit_sha256 "--sha256"
  extra_goal limit_outputs "--sha256 writing its outputs too"
  r=$(ratio "${t_n[extra]}" "${t_n[batch]}")
  echo "- batch $extra at -j $jobs against the plain batch: $r×"
fi
echo "- the sparse NAME.ADD is $(stat -c %s "$work/sparse/SPARSE.ADD")" \
  "bytes long and takes $sparse_disk_kib KiB; its keys point at records" \
  "spread over 3..32767, the range the pointer can name"
