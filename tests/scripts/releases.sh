#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# releases.sh SOURCE_DIR: what scripts/releases says, against tables written
# out here: the Debian revision of each release, and the releases' facts that
# the scripts, CMake and CI take from it.
set -uo pipefail
releases=$1/scripts/releases
. "$(dirname "$0")/../packages/lib.sh"

# ID VERSION_ID REVISION
while read -r id version want; do
  [ "$version" != - ] || version=
  got=$("$releases" revision "$id" "$version")
  [ "$got" = "$want" ] && pass "revision of $id '$version': $got" || fail "revision of $id '$version': '$got', not $want"
done <<'TABLE'
debian 12 1~deb12u1
debian 13 1~deb13u1
debian - 1
ubuntu 24.04 1
TABLE

# This machine's own: the revision of its /etc/os-release, a supported
# release, and the other supported releases are the rest.
own=$("$releases" own)
id=$(. /etc/os-release && echo "${ID:-}")
version=$(. /etc/os-release && echo "${VERSION_ID:-}")
expect_same "this machine's revision" "$("$releases" revision "$id" "$version")" "$("$releases" revision)"
supported=$("$releases" supported)
grep -qx -- "$own" <<< "$supported" && pass "this machine's $own is supported" ||
  fail "this machine's '$own' is not among the supported: $supported"
expect_same "the other releases" "$(grep -vx -- "$own" <<< "$supported")" "$("$releases" other)"

# The board boots the kernel of every supported release; each supported
# release's keys are there; the cache's kernel directories.
kernels=$("$releases" board-kernels)
for release in $supported; do
  number=$("$releases" number "$release")
  grep -qx -- "$number:$release" <<< "$kernels" && pass "the board boots Debian $number's kernel ($release)" ||
    fail "no board kernel of $release: $kernels"
  for keys in "$("$releases" keyring "$release")" "$("$releases" keyring "$release" security)"; do
    [ -s "$keys" ] && pass "$release: $keys" || fail "$release: $keys missing"
  done
done
[ "$("$releases" kernel-dir "$own")" = kernel ] && [ "$("$releases" kernel-dir sid)" = kernel-sid ] &&
  pass "kernel-dir: kernel for $own, kernel-sid for sid" || fail "kernel-dir: '$("$releases" kernel-dir "$own")' for $own"
[ "$("$releases" oldest)" = bookworm ] && pass "oldest supported release bookworm" ||
  fail "oldest supported release '$("$releases" oldest)', not bookworm"
[ "$("$releases" oldest-kernel)" = 5.10 ] && pass "oldest board kernel 5.10" ||
  fail "oldest board kernel '$("$releases" oldest-kernel)', not 5.10"

# A wrong use: status 2 with the usage; an unknown release: status 1.
status=0
"$releases" nonsense 2> /dev/null || status=$?
[ "$status" = 2 ] && pass "an unknown question: status 2" || fail "an unknown question: status $status"
status=0
"$releases" number sid 2> /dev/null || status=$?
[ "$status" = 1 ] && pass "the number of an unknown release: status 1" || fail "number sid: status $status"
finish
