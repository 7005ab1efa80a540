# SPDX-License-Identifier: MIT
# Sourced by scripts/test and scripts/test-release: one run per tree at a time.

# one_run LOCK WHO: holds the lock on the file LOCK for the rest of this
# process and its children, with its process number in it; when another run
# holds it, says that WHO is already running in this tree, and exits 1.
one_run() {
  exec {one_run_fd}>> "$1"
  if ! flock -n "$one_run_fd"; then
    echo "$2 is already running in this tree (process $(cat "$1")); this run stops" >&2
    exit 1
  fi
  echo "$$" > "$1"
}
