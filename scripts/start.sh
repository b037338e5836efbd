#!/usr/bin/env bash
# Builds addrexport and starts it.
#   scripts/start.sh          makes the sample database (billing code SAMPLE)
#                             in a fresh folder and starts the program there
#   scripts/start.sh FOLDER   starts the program in FOLDER, where the billing
#                             code's files lie
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# The build folder is the one scripts/test.sh uses: its test option is left
# as it is, so that a start does not take the tests out of a later test run.
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target addrexport sample_db >/dev/null

if [ $# -gt 0 ]; then
  cd "$1"
  exec "$root/build/addrexport"
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/addrexport-sample.XXXXXX")
"$root/build/sample_db" "$folder"
cat <<MSG
The sample database is in $folder
(SAMPLE.KEY and SAMPLE.ADD). At the prompt, type the billing code

    sample

and press Enter. The program writes SAMPLE.ASC in that folder.
MSG
if [ -t 0 ]; then
  read -r -p "Press Enter to start." _
fi
cd "$folder"
status=0
"$root/build/addrexport" || status=$?
printf '\n%s\n' "The sample's files, with the export SAMPLE.ASC, are in $folder"
exit "$status"
