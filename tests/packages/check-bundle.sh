#!/usr/bin/env bash
# check-bundle.sh files|run BUNDLE: the board bundle.
#   files: exactly its files, board binaries, glimmerbox's run path and the
#          libraries each tool loads from a fresh unpacked copy, and the newest
#          C library version it asks for.
#   run:   the unpacked glimmerbox runs without a /dev/mem (status 77 where
#          this machine's /dev/mem cannot be hidden).
set -uo pipefail
mode=$1 bundle=$2
. "$(dirname "$0")/lib.sh"
emulator=(qemu-arm-static -cpu cortex-a9 -L /)

[ -f "$bundle" ] || { fail "$bundle missing (scripts/build-board-packages makes it)"; finish; }
top=$(basename "$bundle" .tar.gz)
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
tar -xzf "$bundle" -C "$fresh"
dir=$fresh/$top

case $mode in
files)
  expect_same "bundle holds exactly its files" "$(sort <<EOF
-rwxr-xr-x $top/bin/glimmerbox
-rwxr-xr-x $top/bin/keyjolt
-rw-r--r-- $top/lib/libgcc_s.so.1
-rw-r--r-- $top/lib/liblodepng.so.0
-rw-r--r-- $top/lib/libstdc++.so.6
-rw-r--r-- $top/share/doc/glimmerbox-keyjolt/copyright
-rw-r--r-- $top/share/doc/liblodepng0/copyright
-rw-r--r-- $top/share/doc/libstdc++6/copyright
-rw-r--r-- $top/share/man/man1/glimmerbox.1
-rw-r--r-- $top/share/man/man1/keyjolt.1
EOF
)" "$(tar -tvzf "$bundle" | awk '$1 !~ /^d/ {print $1, $6}' | sort)"

  for tool in glimmerbox keyjolt; do check_board_elf "$dir/bin/$tool"; done
  check_libc_only "$dir/bin/keyjolt"
  [ "$(run_path "$dir/bin/glimmerbox")" = 'RPATH $ORIGIN/../lib' ] && ok "bundle glimmerbox looks in \$ORIGIN/../lib" ||
    fail "bundle glimmerbox run path: '$(run_path "$dir/bin/glimmerbox")'"

  # The emulated loader falls back to this machine's armhf multiarch libraries,
  # so show where each library comes from: LodePNG and the C++ run time
  # must come from the bundle, with an empty environment (no library path).
  trace=$(env -i LD_TRACE_LOADED_OBJECTS=1 "${emulator[@]}" "$dir/bin/glimmerbox")
  for lib in liblodepng.so.0 libstdc++.so.6 libgcc_s.so.1; do
    if grep -q "$lib => $dir/bin/../lib/$lib " <<<"$trace"; then ok "bundle glimmerbox loads its own $lib"; else
      fail "bundle glimmerbox does not load $lib from the bundle:"; echo "$trace"; fi
  done
  trace=$(env -i LD_TRACE_LOADED_OBJECTS=1 "${emulator[@]}" "$dir/bin/keyjolt")
  if grep -q '=>' <<<"$trace" && ! grep -v -E '(libc\.so\.6 =>|ld-linux-armhf\.so\.3)' <<<"$trace" | grep -q .; then
    ok "bundle keyjolt loads the C library only"
  else
    fail "bundle keyjolt loads more than the C library:"; echo "$trace"
  fi

  # The newest C library version anything in the bundle asks for; the README
  # tells board users 2.36.
  glibc=$(for f in "$dir"/bin/* "$dir"/lib/*; do readelf --dyn-syms -W "$f"; done |
    grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
  if [ "$(printf '%s\n' "$glibc" 2.36 | sort -V | tail -1)" = 2.36 ]; then
    ok "bundle needs the GNU C library $glibc"
  else
    fail "bundle needs the GNU C library $glibc, newer than the 2.36 the README promises"
  fi
  ;;
run)
  # Without a /dev/mem glimmerbox reports the failed mapping and the scaler
  # line, status 1, which it can only do once loaded.
  without_devmem() {
    if [ ! -e /dev/mem ]; then
      env -i "$@"
    elif unshare --mount true 2>/dev/null; then
      unshare --mount sh -c 'mount -t tmpfs none /dev && exec env -i "$@"' sh "$@"
    else
      return 77
    fi
  }
  status=0
  err=$(cd "$fresh" && without_devmem "${emulator[@]}" "$dir/bin/glimmerbox" 2>&1 >/dev/null) || status=$?
  want=$'problem MAP_FAILED\nsome problem with the tovrik scalar, maybe this core doesn\'t support it'
  if [ "$status" = 77 ]; then
    echo "SKIP: this machine has a /dev/mem that cannot be hidden; bundle glimmerbox not run"
    exit 77
  elif [ "$status" = 1 ] && [ "$err" = "$want" ]; then
    ok "bundle glimmerbox runs from a fresh directory: status 1, MAP_FAILED and scaler lines"
  else
    fail "bundle glimmerbox: status $status, standard error:"; printf '%s\n' "$err"
  fi
  ;;
*)
  fail "unknown mode '$mode'"
  ;;
esac
finish
