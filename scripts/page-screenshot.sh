#!/usr/bin/env bash
# Makes the README's picture of the audit page anew: the page of the sample
# archive as the built command writes it (doc/audit-page.html, which a test
# compares byte for byte with what the command writes), drawn by headless
# Chromium into doc/audit-page.png. Run after a change of the page.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" --target e2e_tests >/dev/null
ADDREXPORT_WRITE_GOLDEN=1 "$root/build/tests/e2e_tests" \
  --gtest_filter='RunOutputs.TheReadmeScreenshotsPageIsCurrent' >/dev/null
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
chromium --headless "${sandbox[@]}" --disable-gpu --no-first-run \
  --no-default-browser-check --disable-extensions \
  --disable-background-networking --disable-sync \
  --user-data-dir="$profile" --hide-scrollbars --window-size=1000,1400 \
  --screenshot="$root/doc/audit-page.png" "file://$root/doc/audit-page.html" \
  2>/dev/null
echo "doc/audit-page.html and doc/audit-page.png made anew"
