#!/usr/bin/env bash
# Builds addrexport and starts it.
#   scripts/start.sh          makes the sample database (billing code SAMPLE)
#                             in a fresh folder and starts the dialogue there
#   scripts/start.sh FOLDER   starts the dialogue in FOLDER, where the
#                             billing code's files lie
#   scripts/start.sh --batch  makes the sample archive (office folders of
#                             damaged billing codes) in a fresh folder and
#                             runs addrexport-batch over it with the audit;
#                             needs no terminal
# The dialogue needs a terminal to type on: without one the script says so
# in one line, before it builds anything, and ends with status 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The build folder is the one scripts/test.sh uses: its test option is left
# as it is, so that a start does not take the tests out of a later test run.
build() {
  "$root/scripts/deps.sh"
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target "$@" >/dev/null
}

# The fresh folder a sample goes into.
fresh_folder() { mktemp -d "${TMPDIR:-/tmp}/addrexport-$1.XXXXXX"; }

run_batch() {
  build addrexport-batch sample_db
  local folder
  folder=$(fresh_folder archive)
  "$root/build/sample_db" --archive "$folder"
  # Named relative to the archive's folder, where the batch runs.
  local audit=(--report=report.jsonl --manifest=manifest.sha256
    --html=audit.html --database=addresses.db)
  echo "The sample archive is in $folder: the office folders bristol,"
  echo "lisboa, lyon and wien. Running, in that folder:"
  echo
  echo "    addrexport-batch --all bristol lisboa lyon wien ${audit[*]}"
  echo
  local status=0
  (cd "$folder" && "$root/build/addrexport-batch" --all bristol lisboa lyon \
    wien "${audit[@]}") || status=$?
  echo
  echo "addrexport-batch ended with status $status (0 every code exported; 66"
  echo "a code's input missing, here wien/ALT.KEY without its ALT.ADD)."
  echo "lisboa's names are stored in code page 850: standard error says so,"
  echo "and --codepage 850 reads them right in every text form."
  echo "The exports NAME.ASC lie beside their inputs in $folder."
  echo "The ledger of every record: $folder/report.jsonl"
  echo "The checksums (sha256sum -c reads them): $folder/manifest.sha256"
  echo "The audit page, for a browser: $folder/audit.html"
  echo "Every address and record in SQLite: $folder/addresses.db"
  # The archive is damaged on purpose, so a code that fails is the sample
  # at work; a usage error (64) or a failure of the program itself (70 and
  # above) is not.
  if [ "$status" -eq 64 ] || [ "$status" -ge 70 ]; then exit "$status"; fi
  exit 0
}

# Whether the dialogue has a terminal: keys come from /dev/tty, and a
# standard input that is no terminal means a script or an editor's run
# button, with no one to type.
has_terminal() {
  [ -t 0 ] && { : </dev/tty; } 2>/dev/null
}

if [ "${1:-}" = "--batch" ]; then
  run_batch
fi

if ! has_terminal; then
  echo "start.sh: the dialogue needs a terminal to type on; without one," \
    "run the batch on the sample archive: scripts/start.sh --batch" >&2
  exit 1
fi

build addrexport sample_db
if [ $# -gt 0 ]; then
  cd "$1"
  exec "$root/build/addrexport"
fi

folder=$(fresh_folder sample)
"$root/build/sample_db" "$folder"
cat <<MSG
The sample database is in $folder
(SAMPLE.KEY and SAMPLE.ADD). At the prompt, type the billing code

    sample

and press Enter. The program writes SAMPLE.ASC in that folder.
MSG
read -r -p "Press Enter to start." _
cd "$folder"
status=0
"$root/build/addrexport" || status=$?
if [ -f SAMPLE.ASC ]; then
  printf '\n%s\n' "The sample's files, with the export SAMPLE.ASC, are in $folder"
else
  printf '\n%s\n' "The sample's files are in $folder (no export was written)"
fi
exit "$status"
