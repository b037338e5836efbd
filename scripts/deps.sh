#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get; otherwise it prints the exact line to run.
set -euo pipefail

# strace: the end-to-end tests make real read and write errors with it.
# libssl-dev: the batch command's checksums; nlohmann-json3-dev and python3:
# the tests read its reports and CSV back. unicode-data: the build takes
# which characters of the DOS code pages are letters, and of which script,
# from its UnicodeData.txt and Scripts.txt; the tests check the console's
# one-cell stand-ins against Unicode's East Asian Width data.
# libsqlite3-dev: the batch's database, and sqlite3, the command line tool
# the tests and benchmarks read it with. chromium and poppler-utils: the
# audit page is loaded and printed by a real browser, its print read back.
# clang-14: the batch's lock contracts are checked by its thread-safety
# analysis in the tests.
packages=(g++ cmake make pkg-config libgtest-dev libvterm-dev clang-format strace
  libssl-dev nlohmann-json3-dev python3 unicode-data libsqlite3-dev sqlite3
  chromium poppler-utils clang-14)
# libFuzzer's runtime, for scripts/fuzz.sh only: scripts/deps.sh --fuzz
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "addrexport: missing packages; run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
