#!/usr/bin/env bash
# Builds addrexport and starts it in the current folder (or in the folder
# given as the first argument), where the billing code's files lie.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DADDREXPORT_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target addrexport >/dev/null
cd "${1:-.}"
exec "$root/build/addrexport"
