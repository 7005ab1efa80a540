# SPDX-License-Identifier: MIT
# Sourced by the scripts that remove directories of their own again
# (tests/board/boot.sh, tests/board/fetch.sh, scripts/test-release): they
# remove only what they made.

# own_dir DIR STAMP [LIST]: true when DIR is this script's to remove: it is
# missing, empty, or holds STAMP, the mark that this script made it, or each
# of its paths (./NAME, as find prints them) is in the file LIST, which this
# script wrote of it. Else DIR is someone else's: status 1 with the reason on
# standard error.
own_dir() {
  local dir=$1 stamp=$2 list=${3:-}
  { [ ! -e "$dir" ] && [ ! -L "$dir" ]; } || [ -e "$dir/$stamp" ] ||
    { [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ]; } && return 0
  if [ -n "$list" ] && [ -r "$list" ] && [ -d "$dir" ] &&
    [ -z "$(cd "$dir" && find . | LC_ALL=C sort | LC_ALL=C comm -23 - <(LC_ALL=C sort "$list"))" ]; then
    return 0
  fi
  echo "$dir was not made here (it has no $stamp) and is not empty: its files stay;" \
    "move them away, or give another directory" >&2
  return 1
}

# renew_dir DIR STAMP [LIST]: DIR, when it is this script's (own_dir) and
# nothing is mounted below it (nothing_mounted_below), removed and made anew,
# holding only the empty file STAMP; else status 1.
renew_dir() {
  own_dir "$@" && nothing_mounted_below "$1" || return 1
  rm -rf "$1"
  mkdir -p "$1"
  : > "$1/$2"
}

# nothing_mounted_below DIR: true when nothing is mounted at DIR or below it
# (in this mount namespace); else status 1, with the mount points and how to
# unmount them on standard error: a tree with mounts below it is never removed.
nothing_mounted_below() {
  local dir mounts tops
  dir=$(realpath -m "$1")
  # findmnt escapes a space or other odd character in a path as \xNN.
  mounts=$(findmnt -rn -o TARGET | while IFS= read -r target; do
    target=$(printf '%b' "$target")
    [ "$target" != "$dir" ] && [[ $target != "$dir"/* ]] || printf '%s\n' "$target"
  done | sort -u)
  [ -n "$mounts" ] || return 0
  # The outermost ones: umount -R takes those below each along.
  tops=$(awk '{ for (i = 1; i <= n; i++) if (index($0, top[i] "/") == 1) next; top[++n] = $0; print }' <<< "$mounts")
  {
    echo "$1 has mounts below it, so it stays as it is:"
    sed 's/^/    /' <<< "$mounts"
    echo "  unmount them first (as root): umount -R$(while IFS= read -r top; do printf ' %q' "$top"; done <<< "$tops")"
  } >&2
  return 1
}
