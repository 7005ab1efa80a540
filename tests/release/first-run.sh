#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A desktop user's first run and its undo, in the fresh root that
# scripts/test-release makes; run there as root, from its copy of the tree:
#
#   first-run.sh demo   brings the root up to date with sudo installed, records
#                       its packages (dpkg-query -W) and foreign architectures,
#                       then an ordinary user who may use sudo without a
#                       password runs scripts/demo from a copy of the tree of
#                       its own, with an ordinary user's PATH; fails when the
#                       demo fails or leaves a file in that copy that is not
#                       the user's
#   first-run.sh undo   scripts/packages remove, of this tree as root and of
#                       the user's through sudo; fails unless the packages and
#                       the foreign architectures are then what "demo"
#                       recorded, or unless the user's undo refuses, changing
#                       nothing, while a package installed later needs one it
#                       would purge. The user and its copy go.
#
# The output of apt and of the set-up goes to build/logs/first-run.log.
set -euo pipefail
cd "$(dirname "$0")/../.."

user=first-run
home=/home/$user
state=/var/tmp/first-run
log=build/logs/first-run.log
mkdir -p build/logs "$state"

say() { echo "first-run: $*" >&2; }

# as_user COMMAND...: COMMAND in the user's copy, as the user, with an ordinary
# user's environment.
as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin CI="${CI:-}" ${JOBS:+JOBS="$JOBS"} \
    bash -c 'cd "$1" && shift && exec "$@"' bash "$home/tree" "$@" < /dev/null
}

# machine_state: what the undo must give back.
machine_state() {
  dpkg-query -W
  echo "foreign architectures: $(dpkg --print-foreign-architectures | sort | paste -sd ' ')"
}

drop_user() {
  ! id "$user" > /dev/null 2>&1 || userdel -r "$user" 2> /dev/null || true
  rm -rf "$home" /etc/sudoers.d/first-run
}

demo() {
  local status=0 foreign
  drop_user
  say "bringing the root up to date, with sudo (output in $log)"
  {
    apt-get -q update && DEBIAN_FRONTEND=noninteractive apt-get -q -y upgrade &&
      DEBIAN_FRONTEND=noninteractive apt-get -q -y install --no-install-recommends sudo
  } >> "$log" 2>&1 || { tail -n 20 "$log" >&2; say "FAIL: the root's apt-get failed"; return 1; }
  machine_state > "$state/before"
  useradd -m -s /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" > /etc/sudoers.d/first-run
  chmod 440 /etc/sudoers.d/first-run
  # The user's copy: the tree with its history, without this tree's builds.
  mkdir "$home/tree"
  tar -c --exclude=./build . | tar -x -C "$home/tree"
  chown -R "$user:" "$home/tree"
  say "scripts/demo as the ordinary user $user, from $home/tree"
  as_user scripts/demo || status=$?
  foreign=$(find "$home/tree" ! -user "$user" -print)
  if [ -n "$foreign" ]; then
    say "FAIL: not the user's: $(wc -l <<<"$foreign") of the files in its tree, such as:"
    head -n 10 <<<"$foreign" >&2
    return 1
  fi
  [ "$status" = 0 ] || { say "FAIL: scripts/demo as $user ended with status $status"; return 1; }
  say "scripts/demo as $user passed; every file in its tree is the user's"
}

# refused_while_needed: a package installed later that needs one the user's
# installation added (cpio) keeps the user's undo from changing anything:
# scripts/packages remove fails naming it, and the packages stay as they were.
refused_while_needed() {
  local dir=$state/later status=0 output changed=0
  rm -rf "$dir"
  mkdir -p "$dir/DEBIAN"
  printf '%s\n' 'Package: first-run-later' 'Version: 1' 'Architecture: all' \
    'Maintainer: first-run <root@localhost>' 'Depends: cpio' 'Description: needs cpio' \
    ' Installed after the first run.' > "$dir/DEBIAN/control"
  dpkg-deb -b "$dir" "$state/later.deb" >> "$log" 2>&1 && dpkg -i "$state/later.deb" >> "$log" 2>&1 ||
    { say "FAIL: cannot install a package that needs cpio (see $log)"; return 1; }
  machine_state > "$state/with-later"
  output=$(as_user scripts/packages remove 2>&1) || status=$?
  machine_state | diff "$state/with-later" - >&2 || changed=1
  dpkg --purge first-run-later >> "$log" 2>&1 || status=99
  if [ "$status" != 1 ] || [ "$changed" != 0 ] || [[ $output != *first-run-later* ]]; then
    echo "$output" >&2
    say "FAIL: scripts/packages remove went on (status $status) although a package installed later needs cpio"
    return 1
  fi
  say "scripts/packages remove refused while a package installed later needs cpio, and changed nothing"
}

undo() {
  local status=0
  [ -e "$state/before" ] || { say "FAIL: no state recorded (first-run.sh demo first)"; return 1; }
  say "scripts/packages remove, as root for this tree and through sudo for $user's"
  scripts/packages remove || status=$?
  if id "$user" > /dev/null 2>&1; then
    [ "$status" != 0 ] || refused_while_needed || status=1
    as_user scripts/packages remove || status=$?
  fi
  drop_user
  [ "$status" = 0 ] || { say "FAIL: scripts/packages remove ended with status $status"; return 1; }
  if ! machine_state | diff "$state/before" - >&2; then
    say "FAIL: the packages or the foreign architectures differ from before the first installation (above)"
    return 1
  fi
  # Its record goes with the undo: a second remove has nothing to undo.
  if [[ $(scripts/packages remove 2>&1) != *"nothing to undo"* ]]; then
    say "FAIL: a second scripts/packages remove found something to undo"
    return 1
  fi
  say "the packages and the foreign architectures are what they were before the first installation"
}

case ${1:-} in
  demo | undo) "$1" ;;
  *)
    echo "usage: first-run.sh demo|undo" >&2
    exit 2
    ;;
esac
