#!/usr/bin/env bash
# Builds addrexport and its benchmarks in Release into build-bench/ and
# prints the table: the whole run over the largest database against the
# baseline, bytes and writes per echo row, OS calls per exported record,
# peak memory, start-up time and growth with the key count.
#   bench/run.sh [--runs N]     (default 7 runs each, medians)
# Needs libvterm-dev and libgtest-dev (scripts/deps.sh), strace and GNU time
# for the call counts and the peak memory (skipped when missing), and
# libbenchmark-dev for the console's own cost per echo row (skipped when
# missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-bench"
runs=7
if [ "${1:-}" = "--runs" ]; then
  runs=${2:?"--runs needs a number"}
fi

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target addrexport addrexport_baseline \
  addrexport_bench >/dev/null
if cmake --build "$dir" -j"$(nproc)" --target addrexport_echo_row_benchmark \
  >/dev/null 2>&1; then
  echo "The console alone, per echo row (Google Benchmark, no terminal):"
  "$dir/bench/addrexport_echo_row_benchmark" --benchmark_min_time=1 \
    2>/dev/null | grep -E '^(Benchmark|EchoRows)'
fi
"$dir/bench/addrexport_bench" --runs "$runs"
