#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-deb.sh DEB PACKAGE ARCH: one Debian package of the tools. Its files and
# their modes, its control fields, its program (board attributes on armhf,
# hardening, libraries), and that it installs into an empty root with its own
# package database and is removed from it again without a trace.
set -uo pipefail
deb=$1 package=$2 arch=$3
. "$(dirname "$0")/lib.sh"

[ -f "$deb" ] || { fail "$deb missing (scripts/build-board-packages makes it)"; finish; exit; }
name=$(basename "$deb")

# Every file each package holds; directories aside.
files_glimmerbox="-rwxr-xr-x root/root ./usr/bin/glimmerbox
-rw-r--r-- root/root ./usr/share/bash-completion/completions/glimmerbox
-rw-r--r-- root/root ./usr/share/doc/glimmerbox/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/glimmerbox/copyright
-rw-r--r-- root/root ./usr/share/man/man1/glimmerbox.1.gz"
files_keyjolt="-rwxr-xr-x root/root ./usr/bin/keyjolt
-rw-r--r-- root/root ./usr/share/bash-completion/completions/keyjolt
-rw-r--r-- root/root ./usr/share/doc/keyjolt/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/keyjolt/copyright
-rw-r--r-- root/root ./usr/share/doc/keyjolt/examples/60-keyjolt-uinput.rules
-rw-r--r-- root/root ./usr/share/man/man1/keyjolt.1.gz"
expected_var=files_$package
expect_same "$name holds exactly its files" "$(sort <<<"${!expected_var}")" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] && [ "$(field Architecture)" = "$arch" ] &&
  pass "$name: Package $package, Architecture $arch" ||
  fail "$name: Package '$(field Package)', Architecture '$(field Architecture)'"
# The version names the release it was built on.
version=$(field Version)
[[ $version == *-"$(debian_revision)" ]] &&
  pass "$name: Version $version" || fail "$name: Version '$version', not with revision $(debian_revision)"
depends=$(field Depends)
case $package in
# glimmerbox needs the C library and LodePNG (its package as this machine's
# liblodepng-dev names it), nothing else.
glimmerbox) [ "$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/ //g' | sort | paste -sd ' ')" = \
  "$(printf '%s\n' libc6 "$(lodepng_package "$arch")" | sort | paste -sd ' ')" ] ;;
keyjolt) grep -Eqx 'libc6( \(>= [^)]*\))?' <<<"$depends" ;;
esac && pass "$name: Depends: $depends" || fail "$name: unexpected Depends '$depends'"

# An empty root whose database knows the dependencies as installed, so that
# dpkg installs without forcing anything.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
printf '%s\n' "$(dpkg --print-architecture)" "$arch" | sort -u >"$admin/arch"
tr ',' '\n' <<<"$depends" | sed 's/|.*//' |
  sed -n 's/^ *\([^ (]*\) *\((>= *\([^)]*\))\)\{0,1\}.*/\1 \3/p' |
  while read -r dep version; do
    : >"$admin/info/$dep:$arch.list"
    printf 'Package: %s\nStatus: install ok installed\nMaintainer: stand-in\nArchitecture: %s\n' "$dep" "$arch"
    printf 'Multi-Arch: same\nVersion: %s\nDescription: stand-in for a dependency\n\n' "${version:-1}"
  done >"$admin/status"
log=$root/dpkg.log
as_root=()
[ "$(id -u)" = 0 ] || as_root=(--force-not-root)
# dpkg looks for ldconfig and start-stop-daemon on PATH, in the sbin
# directories that an ordinary user's PATH leaves out.
pkg() { PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin dpkg --root="$root" --log=/dev/null "${as_root[@]}" "$@" >>"$log" 2>&1; }

if pkg -i "$deb"; then
  pass "$name installs into an empty root"
  listed=$(dpkg --root="$root" -L "$package")
  bad=0
  while read -r path; do
    [ -d "$root$path" ] || [ -f "$root$path" ] || { fail "$path listed but not installed"; bad=1; }
  done <<<"$listed"
  [ -x "$root/usr/bin/$package" ] || { fail "/usr/bin/$package not executable"; bad=1; }
  for gz in "$root/usr/share/man/man1/$package.1.gz" "$root/usr/share/doc/$package/changelog.Debian.gz"; do
    gzip -t "$gz" || { fail "$gz is not valid gzip"; bad=1; }
  done
  [ "$bad" = 0 ] && pass "$name: every listed file installed"

  # Relative to the root, so that the results name the installed path.
  program=usr/bin/$package
  cd "$root"
  [ "$arch" = armhf ] && check_board_elf "$program" baseline
  check_hardened "$program"
  [ "$package" = keyjolt ] && check_libc_only "$program"
  [ -z "$(run_path "$program")" ] && pass "$program has no run path" ||
    fail "$program has a run path: $(run_path "$program")"
  cd - >/dev/null

  if pkg --purge "$package"; then
    left=$(while read -r path; do [ -d "$root$path" ] || [ ! -e "$root$path" ] || echo "$path"; done <<<"$listed")
    [ -z "$left" ] && [ ! -e "$root/usr/share/doc/$package" ] && pass "$name purged without a trace" ||
      fail "$name purged but left: $left"
  else
    fail "$name cannot be purged"
  fi
else
  fail "$name does not install into an empty root"
fi
[ "$failed" = 0 ] || { echo "dpkg's output:"; cat "$log"; }
finish
