#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into
# build-fuzz/, writes their seed corpora afresh and runs each target for a
# bounded time. Exits non-zero when a target finds a crash or a broken
# check; the input that did it is left in build-fuzz/crashes/.
#   scripts/fuzz.sh [seconds per target]     (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
"$root/scripts/deps.sh" --fuzz
dir="$root/build-fuzz"
targets=(key_entry_fuzzer conversion_fuzzer report_reader_fuzzer)

cmake -S "$root" -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADDREXPORT_FUZZ=ON \
  -DADDREXPORT_SANITIZE=ON -DADDREXPORT_TESTS=OFF -DADDREXPORT_WERROR=OFF \
  >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" fuzz_seeds

rm -rf "$dir/corpus"
"$dir/fuzz/fuzz_seeds" "$dir/corpus"
mkdir -p "$dir/crashes"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  if ! "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/crashes/$target-" \
      "$dir/corpus/${target%_fuzzer}"; then
    echo "addrexport: $target failed; see $dir/crashes/" >&2
    status=1
  fi
done
exit $status
