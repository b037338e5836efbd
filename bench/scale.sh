#!/usr/bin/env bash
# Builds addrexport-batch in Release into build-bench/ and prints one
# Markdown table of how a batch's cost grows with the number of codes in one
# folder: 1,000, 10,000 and 100,000 small codes (2..60 keys each, the key
# counts drawn from a fixed seed, names in lower case so that every input is
# found by the lookup that ignores case), converted by
#   addrexport-batch -q -j 1 --all IN -o OUT   and at the default jobs.
# For each: the wall time, the time per code, the peak resident memory, the
# user and system time, and from one further run under `strace -c -f` the
# getdents64 (folder listing) and fsync calls per code; then the same codes
# by the limit (bench/batch_limit.cpp, the least work a batch takes), run
# after each batch run, and the batch's time over the limit's: the median
# and range of the ratios of the runs taken side by side (--runs of each).
# Every run must exit 0 and leave one NAME.ASC per code.
#
#   bench/scale.sh [--sizes "1000 10000 100000"] [--seed N] [--batch PATH]
#                  [--timeout SECONDS] [--no-strace] [--place DIR]
#                  [--runs N]
#
#   --sizes      the numbers of codes (default 1000 10000 100000)
#   --seed       the seed of the key counts (default 1)
#   --batch      time this addrexport-batch instead of the one built here
#                (another version, to compare)
#   --timeout    a run taking longer is stopped and shown as such
#                (default 1800)
#   --no-strace  no strace runs (their columns stay empty)
#   --place DIR  the data go to a new folder in DIR instead (a disk, to
#                see what its flushes cost)
#   --runs N     timed runs of the batch and of the limit, alternating
#                (default 3; the batch's columns show the medians)
#
# The data go to /dev/shm when it is a tmpfs; otherwise a tmpfs is mounted
# for the run (as root), or, failing that, build-bench/ is used and the
# table says so. strace comes with scripts/deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/arguments.sh
. "$root/bench/arguments.sh"
dir="$root/build-bench"
sizes="1000 10000 100000"
seed=1
batch=""
timeout_s=1800
use_strace=yes
place=""
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=${2:?"--sizes needs numbers"}; shift 2 ;;
    --seed) seed=${2:?"--seed needs a number"}; shift 2 ;;
    --batch) batch=${2:?"--batch needs a path"}; shift 2 ;;
    --timeout) timeout_s=${2:?"--timeout needs seconds"}; shift 2 ;;
    --no-strace) use_strace=no; shift ;;
    --place) place=${2:?"--place needs a folder"}; shift 2 ;;
    --runs) runs=${2:?"--runs needs a number"}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench/scale.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for n in $sizes "$seed" "$timeout_s"; do
  case "$n" in
    ''|*[!0-9]*) echo "bench/scale.sh: '$n' is not a number" >&2; exit 2 ;;
  esac
done
if [ "$use_strace" = yes ] && ! command -v strace >/dev/null; then
  "$root/scripts/deps.sh"
fi

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target addrexport-batch \
  addrexport_batch_data addrexport_batch_limit addrexport_measure >/dev/null
limit="$dir/bench/addrexport_batch_limit"
[ -n "$batch" ] || batch="$dir/addrexport-batch"
data_tool="$dir/bench/addrexport_batch_data"
measure="$dir/bench/addrexport_measure"

# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
if [ -n "$place" ]; then
  work=$(mktemp -d "$place/addrexport-scale-bench.XXXXXX")
  work_mounted=""
  place_note="$(stat -f -c %T "$work") at $place"
  trap remove_work_folder EXIT
else
  make_work_folder addrexport-scale-bench "$dir/scale-data"
fi

calc() { awk "BEGIN { printf $1 }"; }

# run SIZE JOBS [limit]: one timed run of the batch (or of the limit);
# sets `result` to the measure line, or to "timeout" / "failed".
run() {
  local size=$1 jobs=$2 who=${3:-batch} status
  local -a job_args=() cmd
  [ "$jobs" = default ] || job_args=(-j "$jobs")
  cmd=("$batch" -q "${job_args[@]}" --all "$work/in" -o "$work/out")
  if [ "$who" = limit ]; then
    cmd=("$limit" "$work/out" "$([ "$jobs" = default ] && nproc || echo "$jobs")"
         --all "$work/in")
  fi
  rm -rf "$work/out"
  mkdir "$work/out"
  set +e
  timeout "$timeout_s" "$measure" "$work/last" "${cmd[@]}" \
    >/dev/null 2>"$work/stderr"
  status=$?
  set -e
  if [ "$status" -eq 124 ]; then result=timeout; return; fi
  if [ "$status" -ne 0 ]; then
    echo "bench/scale.sh: $size codes, -j $jobs: status $status" >&2
    head -n 5 "$work/stderr" >&2
    result=failed
    return
  fi
  local made
  made=$(find "$work/out" -maxdepth 1 -name '*.ASC' | wc -l)
  if [ "$made" -ne "$size" ]; then
    echo "bench/scale.sh: $size codes, -j $jobs: $made exports" >&2
    exit 1
  fi
  result=$(cat "$work/last")
}

# traced SIZE JOBS SYSCALL...: the calls of each syscall per code, from one
# run under strace -c -f.
traced() {
  local size=$1 jobs=$2
  shift 2
  local -a job_args=()
  [ "$jobs" = default ] || job_args=(-j "$jobs")
  rm -rf "$work/out"
  mkdir "$work/out"
  # Only these calls stopped (by a seccomp filter where strace has one), so
  # that the others run at full speed.
  local -a filter=(-e "trace=$(IFS=,; echo "$*")")
  strace --seccomp-bpf -f -o /dev/null true 2>/dev/null &&
    filter+=(--seccomp-bpf)
  if ! timeout "$timeout_s" strace -c -f "${filter[@]}" -o "$work/strace" \
      "$batch" -q \
      "${job_args[@]}" --all "$work/in" -o "$work/out" >/dev/null 2>&1; then
    local call
    for call in "$@"; do printf '%s ' "-"; done
    return
  fi
  local call count
  for call in "$@"; do
    count=$(awk -v c="$call" '$NF == c { print $4 }' \
      "$work/strace")
    printf '%s ' "$(calc "\"%.2f\", ${count:-0} / $size")"
  done
}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')
echo "Machine: $(nproc) cores ($cpu), $(uname -sr), data on a $place_note."
echo "Batch: $batch; small codes of 2..60 keys (seed $seed), one folder."
echo
echo "| codes | jobs | wall | per code | peak RSS | user | system |" \
  "getdents64 per code | fsync per code | limit per code |" \
  "batch / limit (range) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for size in $sizes; do
  rm -rf "$work/in"
  mkdir "$work/in"
  "$data_tool" --small "$work/in" "$size" "$seed"
  for jobs in 1 default; do
    label=$([ "$jobs" = default ] && echo "default ($(nproc))" || echo 1)
    # The batch and the limit in turns; the batch's medians, each pair's
    # ratio.
    : >"$work/batch.runs"
    : >"$work/limit.runs"
    for ((round = 1; round <= runs; round++)); do
      run "$size" "$jobs"
      case "$result" in timeout | failed) break ;; esac
      echo "$result" >>"$work/batch.runs"
      run "$size" "$jobs" limit
      case "$result" in timeout | failed) break ;; esac
      echo "$result" >>"$work/limit.runs"
    done
    case "$result" in
      timeout | failed)
        echo "| $size | $label | $result (over ${timeout_s} s) | | | | | | | | |"
        continue ;;
    esac
    read -r wall rss user sys < <(awk '{ for (i = 1; i <= 4; i++) v[i, NR] = $i }
      END { for (i = 1; i <= 4; i++) {
              n = 0; for (r = 1; r <= NR; r++) w[++n] = v[i, r]
              for (a = 1; a <= n; a++) for (b = a + 1; b <= n; b++)
                if (w[b] < w[a]) { t = w[a]; w[a] = w[b]; w[b] = t }
              printf "%s ", w[int((n + 1) / 2)] }
            printf "\n" }' "$work/batch.runs")
    ratios=$(paste "$work/batch.runs" "$work/limit.runs" |
      awk '{ r[NR] = $1 / $5; l[NR] = $5 }
        END { n = NR
          for (a = 1; a <= n; a++) for (b = a + 1; b <= n; b++) {
            if (r[b] < r[a]) { t = r[a]; r[a] = r[b]; r[b] = t }
            if (l[b] < l[a]) { t = l[a]; l[a] = l[b]; l[b] = t } }
          printf "%s %.2f %.2f %.2f", l[int((n + 1) / 2)],
            (n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2), r[1], r[n] }')
    read -r limit_wall ratio low high <<<"$ratios"
    counts="- - "
    [ "$use_strace" = yes ] && counts=$(traced "$size" "$jobs" getdents64 fsync)
    read -r getdents fsyncs <<<"$counts"
    echo "| $size | $label | $(calc "\"%.2f s\", $wall")" \
      "| $(calc "\"%.3f ms\", $wall * 1000 / $size")" \
      "| $(calc "\"%.1f MiB\", $rss / 1024")" \
      "| $(calc "\"%.2f s\", $user") | $(calc "\"%.2f s\", $sys")" \
      "| $getdents | $fsyncs" \
      "| $(calc "\"%.3f ms\", $limit_wall * 1000 / $size")" \
      "| $ratio ($low to $high) |"
  done
done
