#!/usr/bin/env bash
# Builds addrexport with its tests and runs them all.
#   scripts/test.sh             into build/
#   scripts/test.sh --sanitize  into build-asan/, with ASan and UBSan
# What it prints fits 80 columns: one line of progress (kept in place on a
# terminal, every quarter of the tests otherwise), each failing test with
# its name and output, and ctest's summary last, its closing line ("100%
# tests passed, 0 tests failed out of N") as ctest writes it. The build's
# own output is shown only when the build fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
dir="$root/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-asan"
  extra=(-DADDREXPORT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "Building into ${dir#"$root"/}/ ..."
if ! { cmake -S "$root" -B "$dir" -DADDREXPORT_TESTS=ON "${extra[@]}" &&
  cmake --build "$dir" -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log"
  echo "test.sh: the build failed"
  exit 1
fi

tty=0
[ -t 1 ] && tty=1
set +e
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(nproc)" 2>&1 |
  awk -v tty="$tty" '
    # The progress line: in place on a terminal (carriage return, erase to
    # the end of the row); elsewhere one line at each quarter.
    function progress(    line, quarter) {
      line = sprintf("tests: %d of %d done, %d failed", done, total, failed)
      if (tty) {
        printf "\r\033[K%s", line
        shown = 1
      } else {
        quarter = int(4 * done / total)
        if (quarter > last_quarter) { print line; last_quarter = quarter }
      }
    }
    function end_progress() {
      if (shown) { printf "\r\033[K"; shown = 0 }
    }
    BEGIN { last_quarter = 0 }
    # The closing summary: every line as ctest writes it.
    /^[0-9]+% tests passed/ { end_progress(); summary = 1 }
    summary { print; next }
    /^ *Start +[0-9]+: / { next }
    # A result: "  12/385 Test  #12: NAME ....   Passed    0.01 sec"; a
    # skipped test is no failure (the summary lists it).
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      split($1, counts, "/")
      done = counts[1]
      total = counts[2]
      in_failure = 0
      if ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/) {
        name = $0
        sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: +/, "", name)
        result = name
        sub(/ .*$/, "", name)
        sub(/^[^ ]* *\.* */, "", result)
        sub(/\*+/, "", result)
        sub(/ +[0-9.]+ sec$/, "", result)
        end_progress()
        print "FAILED (" result "): " name
        in_failure = 1
        ++failed
      }
      progress()
      next
    }
    # What a failing test wrote, as it wrote it.
    in_failure { end_progress(); print; next }
  '
status=${PIPESTATUS[0]}
set -e
exit "$status"
