# Sourced by the batch benchmarks: where their data go. A tmpfs, so that the
# disk is not what is measured: /dev/shm when it is one; otherwise a tmpfs
# mounted for the run (as root), or, failing that, a folder under FALLBACK,
# which the note says.
#
#   make_work_folder NAME FALLBACK
#
# Sets `work` (the folder, removed or unmounted on exit) and `place_note`.
make_work_folder() {
  local name=$1 fallback=$2
  work_mounted=""
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null || true)" = "tmpfs" ]; then
    work=$(mktemp -d "/dev/shm/$name.XXXXXX")
    place_note="tmpfs at /dev/shm"
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
    if mount -t tmpfs -o size=4g tmpfs "$work" 2>/dev/null; then
      work_mounted="$work"
      place_note="tmpfs mounted for the run"
    else
      rmdir "$work"
      mkdir -p "$fallback"
      work=$(mktemp -d "$fallback/run.XXXXXX")
      place_note="NOT a tmpfs: no tmpfs at /dev/shm and none could be mounted;
the figures include the file system at $work"
      echo "$0: $place_note" >&2
    fi
  fi
  trap remove_work_folder EXIT
}

remove_work_folder() {
  cd /
  if [ -n "$work_mounted" ]; then
    umount "$work_mounted" || true
    rmdir "$work_mounted" || true
  else
    rm -rf "$work"
  fi
}
