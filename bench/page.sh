#!/usr/bin/env bash
# The audit page at archive size. Builds addrexport-batch in Release into
# build-bench/, makes archives of small ordinary codes (bench/batch_data.cpp
# --small, every fourth key deleted and its address record left behind),
# runs the batch on each with --html, and has headless Chromium open the
# page (--dump-dom, the time until it returns) and print it
# (--print-to-pdf at its default paper size). Prints a Markdown table: the
# page's size, the open and the print each with its time and the peak
# resident memory of the browser's processes together (sampled every
# 0.1 s), and the print's page count (pdfinfo). Never run by the tests.
#
#   bench/page.sh [--codes "N ..."] [--batch NAME=PATH]... [--limit-gb N]
#                 [--timeout SECONDS]
#
#   --codes "N ..."    the archives' sizes in codes (default "2000 10000")
#   --batch NAME=PATH  also the page another build of the batch writes of
#                      the same archives (an earlier commit's, say), in rows
#                      of its own, measured in turn with this one
#   --limit-gb N       a browser whose processes hold more than N GB
#                      together is stopped and its row says so (default 6)
#   --timeout SECONDS  a browser still running after it is stopped too
#                      (default 600)
#
# The goals: 2,000 codes print in at most 150 pages; 10,000 codes open in
# under 5 s and print in under 60 s, within 2 GB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/arguments.sh
. "$root/bench/arguments.sh"
dir="$root/build-bench"
sizes="2000 10000"
limit_gb=6
timeout_s=600
names=(this)
batches=()
while [ $# -gt 0 ]; do
  case "$1" in
    --codes) sizes=${2:?"--codes needs numbers"}; shift 2 ;;
    --batch)
      named=${2:?"--batch needs NAME=PATH"}
      names+=("${named%%=*}")
      batches+=("${named#*=}")
      shift 2 ;;
    --limit-gb) limit_gb=${2:?"--limit-gb needs a number"}; shift 2 ;;
    --timeout) timeout_s=${2:?"--timeout needs a number"}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench/page.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
# shellcheck disable=SC2086 # the sizes, split at blanks
positive_numbers $sizes "$limit_gb" "$timeout_s"
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
  echo "bench/page.sh: chromium is not installed" >&2
  exit 1
fi
command -v pdfinfo >/dev/null || {
  echo "bench/page.sh: pdfinfo (poppler-utils) is needed" >&2
  exit 1
}

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc)" --target addrexport-batch \
  addrexport_batch_data >/dev/null
batches=("$dir/addrexport-batch" "${batches[@]}")
data_tool="$dir/bench/addrexport_batch_data"

# shellcheck source=bench/work_folder.sh
. "$root/bench/work_folder.sh"
make_work_folder addrexport-page-bench "$dir/page-data"

# The browser as the tests start it (tests/support/browser.hpp): headless,
# a profile of its own, no sandbox as root, where it cannot have one.
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)

# The process `$1` and all its descendants: "PID RSS_KIB" a line.
tree() {
  ps -e -o pid=,ppid=,rss= | awk -v top="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END {
      for (p in parent) {
        for (q = p; q != "" && q != 0 && q != 1; q = parent[q]) {
          if (q == top) { print p, rss[p]; break }
        }
      }
    }'
}

# Runs the browser with `$@` and sets `seconds`, `peak_mb` (the most its
# processes held together) and `ended` ("" when it ended by itself, else
# why it was stopped).
measure() {
  local limit_kb=$((limit_gb * 1024 * 1024)) start now rss pid
  rm -rf "$work/profile"
  start=$(date +%s.%N)
  "$chromium" --headless "${sandbox[@]}" --disable-gpu --no-first-run \
    --no-default-browser-check --disable-extensions \
    --disable-background-networking --disable-sync \
    --user-data-dir="$work/profile" "$@" >"$work/browser.out" 2>/dev/null &
  pid=$!
  peak_kb=0
  ended=""
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(tree "$pid" | awk '{ s += $2 } END { print s + 0 }')
    [ "$rss" -gt "$peak_kb" ] && peak_kb=$rss
    now=$(date +%s.%N)
    if [ "$rss" -gt "$limit_kb" ]; then
      ended="stopped above $limit_gb GB"
    elif awk -v a="$now" -v b="$start" -v t="$timeout_s" \
      'BEGIN { exit !(a - b > t) }'; then
      ended="stopped after $timeout_s s"
    fi
    if [ -n "$ended" ]; then
      # shellcheck disable=SC2046
      kill -KILL $(tree "$pid" | awk '{ print $1 }') 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || true
  now=$(date +%s.%N)
  seconds=$(awk -v a="$now" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
  peak_mb=$((peak_kb / 1024))
}

echo "| Batch | Codes | Page | Open | Open's memory | Print | Print's memory | Pages |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for codes in $sizes; do
  rm -rf "$work/codes"
  mkdir -p "$work/codes"
  "$data_tool" --small "$work/codes" "$codes" 1 4
  for i in "${!batches[@]}"; do
    rm -rf "$work/out" "$work/page.html" "$work/page.pdf"
    mkdir -p "$work/out"
    (cd "$work" && "${batches[$i]}" --all codes -o out --html page.html \
      >/dev/null 2>&1) || true
    page_mb=$(awk -v b="$(stat -c %s "$work/page.html")" \
      'BEGIN { printf "%.1f MB", b / 1e6 }')
    measure --dump-dom "file://$work/page.html"
    open="$seconds s${ended:+ ($ended)}"
    open_mb="$peak_mb MB"
    measure --no-pdf-header-footer --print-to-pdf="$work/page.pdf" \
      "file://$work/page.html"
    print="$seconds s${ended:+ ($ended)}"
    print_mb="$peak_mb MB"
    pages="none"
    if [ -z "$ended" ] && [ -s "$work/page.pdf" ]; then
      pages=$(pdfinfo "$work/page.pdf" | awk '/^Pages:/ { print $2 }')
    fi
    echo "| ${names[$i]} | $codes | $page_mb | $open | $open_mb | $print |" \
      "$print_mb | $pages |"
  done
done
