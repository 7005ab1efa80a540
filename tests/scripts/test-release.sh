#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test-release.sh SOURCE_DIR: scripts/test-release recovers from what broke
# it, on a small git tree with a copy of scripts/ and a stand-in debootstrap
# (nothing downloaded, no real root): a second run while one makes the root
# stops at once; SIGKILL while debootstrap runs leaves nothing mounted, and the
# next run makes the root anew; a root with a mount below it is left alone,
# with the mount named; a stamped root that cannot be repaired is made anew,
# and the failed install names the root and where its log stays; a sparse
# untracked file stays sparse in the copy; a full disk during debootstrap is
# named. All of it in a mount namespace of its own. Status 77 where this
# cannot run (not root, or no mount namespace).
set -uo pipefail
src=$(cd "$1" && pwd)
if [ -z "${TEST_RELEASE_NAMESPACE:-}" ]; then
  . "$src/scripts/lib/skip.sh"
  [ "$(id -u)" = 0 ] || { cannot_run "scripts/test-release runs as root only"; exit $?; }
  unshare --mount true 2> /dev/null || { cannot_run "no mount namespace here"; exit $?; }
  TEST_RELEASE_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
. "$src/tests/packages/lib.sh"
dir=$(mktemp -d)
trap 'umount -R -l "$dir"/tree/build/releases/*/root/* "$dir/tree/build/releases" 2> /dev/null; rm -rf "$dir"' EXIT
release=$(cd "$src" && scripts/releases other | head -n1)
[ -n "$release" ] || release=$(cd "$src" && scripts/releases supported | head -n1)

# The tree: scripts/ committed, and an untracked sparse file of 1 GiB.
tree=$dir/tree base=$dir/tree/build/releases/$release root=$dir/tree/build/releases/$release/root
mkdir -p "$tree"
cp -a "$src/scripts" "$tree/"
printf '/build/\n' > "$tree/.gitignore"
git -C "$tree" init -q && git -C "$tree" add -A &&
  git -C "$tree" -c user.name=t -c user.email=t@invalid commit -qm tree || { fail "no git tree"; finish; exit; }
truncate -s 1G "$tree/sparse"

# The stand-ins: debootstrap by the mode in $dir/mode (hang: mounts in the
# root and waits; ok: a root of empty directories; full: fills the disk), and
# apt-cache policy with a mirror.
mkdir -p "$dir/bin"
cat > "$dir/bin/debootstrap" <<'STUB'
#!/bin/sh
target=$4
mkdir -p "$target/etc/apt" "$target/dev" "$target/proc" "$target/sys" "$target/root" || exit 1
case $(cat "$STUB_DIR/mode") in
hang) mount -t tmpfs stand-in "$target/proc" && touch "$target/proc/held" "$STUB_DIR/mounted" && exec sleep 300 ;;
ok) exit 0 ;;
full) head -c 64M /dev/zero > "$target/big"; echo "Tried to extract package, but file already exists"; exit 1 ;;
esac
STUB
printf '#!/bin/sh\necho " 500 http://stand-in.invalid/debian %s/main amd64 Packages"\n' \
  "$("$src/scripts/releases" own)" > "$dir/bin/apt-cache"
chmod +x "$dir/bin/debootstrap" "$dir/bin/apt-cache"
export STUB_DIR=$dir PATH=$dir/bin:$PATH
unset CI
run() { timeout -k 5 30 "$tree/scripts/test-release" "$release" > "$dir/out.$1" 2>&1; }
mounts_below_root() { findmnt -rn -o TARGET | grep -c "^$root/" ; }

# A first run that hangs in debootstrap, and a second run meanwhile.
echo hang > "$dir/mode"
setsid "$tree/scripts/test-release" "$release" > "$dir/out.first" 2>&1 &
first=$!
for _ in $(seq 100); do [ -e "$dir/mounted" ] && break; sleep 0.1; done
[ -e "$dir/mounted" ] || { fail "the first run did not reach debootstrap:"; cat "$dir/out.first"; finish; exit; }
status=0
run second || status=$?
if [ "$status" = 1 ] && grep -q "already running in this tree (process $first)" "$dir/out.second"; then
  pass "a second run while the first makes the root: status 1, 'already running (process $first)'"
else
  fail "a second run: status $status, output:"; cat "$dir/out.second"
fi
kill -KILL -- "-$first"
wait "$first" 2> /dev/null
[ "$(mounts_below_root)" = 0 ] && pass "SIGKILL while debootstrap runs: nothing mounted below the root" ||
  fail "SIGKILL while debootstrap runs: left mounted: $(findmnt -rn -o TARGET | grep "^$root/")"

# The next run makes the root anew; the stand-in root's install fails, which
# names the root, and the sparse file came in sparse.
echo ok > "$dir/mode"
status=0
run third || status=$?
if [ "$status" = 1 ] && [ -e "$root/.made-by-test-release" ] && ! grep -q 'not permitted' "$dir/out.third" &&
  grep -qF "installing the packages in the $release root ($root) failed" "$dir/out.third"; then
  pass "the run after the kill: the root made anew; the failed install names the root"
else
  fail "the run after the kill: status $status, output:"; cat "$dir/out.third"
fi
used=$(du -k "$root/root/tree/sparse" 2> /dev/null | cut -f1)
[ -n "$used" ] && [ "$used" -lt 1024 ] && pass "a sparse untracked file copied sparse (${used} KiB of 1 GiB)" ||
  fail "the sparse file in the copy takes '${used}' KiB"

# A stamped root whose packages cannot be set right (here: nothing runs in
# it), left by a run killed during the install: made anew by itself, apt's
# output of that install kept outside it and named.
date -u +%FT%TZ > "$root/.made-by-test-release"
touch "$root/left-over"
mkdir -p "$root/root/tree/build/logs"
echo "E: interrupted" > "$root/root/tree/build/logs/packages.log"
status=0
run fourth || status=$?
grep -q "cannot be repaired" "$dir/out.fourth" && [ ! -e "$root/left-over" ] && [ -e "$root/.made-by-test-release" ] &&
  pass "a stamped root that cannot be repaired: made anew" || { fail "a broken stamped root: status $status"; cat "$dir/out.fourth"; }
[ "$(cat "$base/packages.log" 2> /dev/null)" = "E: interrupted" ] &&
  grep -qF "half installed (the last installation's apt output: $base/packages.log)" "$dir/out.fourth" &&
  pass "the killed install's apt output kept in $base/packages.log and named" ||
  { fail "the killed install's apt output: '$(cat "$base/packages.log" 2>&1)'"; cat "$dir/out.fourth"; }

# A root with something mounted below it: left alone, the mount named.
rm "$root/.made-by-test-release"
mount -t tmpfs stand-in "$root/dev" && echo kept > "$root/dev/file"
status=0
run fifth || status=$?
if [ "$status" = 1 ] && [ "$(cat "$root/dev/file")" = kept ] && grep -qF "$root/dev" "$dir/out.fifth" &&
  grep -q 'umount -R' "$dir/out.fifth"; then
  pass "a root with a mount below it: left alone, status 1, the mount and umount -R named"
else
  fail "a root with a mount below it: status $status, output:"; cat "$dir/out.fifth"
fi
umount "$root/dev"

# A full disk during debootstrap is named.
rm -rf "$tree/build/releases"
mkdir -p "$tree/build/releases"
mount -t tmpfs -o size=8m stand-in "$tree/build/releases"
echo full > "$dir/mode"
status=0
run sixth || status=$?
[ "$status" = 1 ] && grep -q "is full" "$dir/out.sixth" && pass "a full disk during debootstrap: 'is full'" ||
  { fail "a full disk: status $status, output:"; cat "$dir/out.sixth"; }
umount "$tree/build/releases"
finish
