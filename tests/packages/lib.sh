# SPDX-License-Identifier: MIT
# Shared by the package checks: results, and what readelf tells of a program.
# Each check counts with pass and fail and ends with finish, whose status is
# the script's (tests/common/testlib.sh). What this machine lacks goes through
# cannot_run (scripts/lib/skip.sh), and missing commands through need.
. "$(dirname "${BASH_SOURCE[0]}")/../common/testlib.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/skip.sh"
# need COMMAND...: exits the check (skipped, or failed in CI) when a command is missing.
need() { "$(dirname "${BASH_SOURCE[0]}")/../../scripts/packages" missing "$@" || exit $?; }

# expect_same WHAT EXPECTED GOT: one check that two listings agree.
expect_same() {
  if [ "$2" = "$3" ]; then pass "$1"; else
    fail "$1: differs (< expected, > found):"; diff <(echo "$2") <(echo "$3") || true; fi
}

# lodepng_package ARCH: LodePNG's run-time package, as this machine's
# liblodepng-dev:ARCH names it.
lodepng_package() { "$(dirname "${BASH_SOURCE[0]}")/../../scripts/releases" lodepng-package "$1"; }

# debian_revision: the Debian revision of the packages built on this machine.
debian_revision() { "$(dirname "${BASH_SOURCE[0]}")/../../scripts/releases" revision; }

# needed FILE: the libraries FILE needs, one a line, sorted.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }
# run_path FILE: its RPATH or RUNPATH entries, or nothing.
run_path() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p'; }

# The C library alone: libc.so.6, and on armhf its loader, which holds the
# stack protector's guard value.
check_libc_only() {
  local file=$1 got
  got=$(needed "$file" | tr '\n' ' ')
  case $got in
  "libc.so.6 " | "ld-linux-armhf.so.3 libc.so.6 ") pass "$file needs the C library only: $got" ;;
  *) fail "$file needs '$got', not the C library alone" ;;
  esac
}

# check_board_elf FILE baseline|neon|any: a board binary: 32-bit ARM ELF,
# hard-float calling convention, ARMv7-A, stripped; and for baseline Debian's
# armhf floating point (VFPv3-D16) without NEON, for neon NEON. With any the
# NEON attribute is not looked at: a static C library brings its NEON variants,
# which it picks only on a processor that has NEON.
check_board_elf() {
  local file=$1 fpu=$2 header attrs
  header=$(readelf -h "$file")
  attrs=$(readelf -A "$file")
  grep -q 'Class: *ELF32' <<<"$header" && grep -q 'Machine: *ARM$' <<<"$header" &&
    grep -q 'hard-float ABI' <<<"$header" || { fail "$file: not a 32-bit ARM hard-float ELF"; return; }
  grep -q 'Tag_ABI_VFP_args: VFP registers' <<<"$attrs" || { fail "$file: arguments not in VFP registers"; return; }
  grep -q 'Tag_CPU_arch: v7$' <<<"$attrs" && grep -q 'Tag_CPU_arch_profile: Application' <<<"$attrs" ||
    { fail "$file: not built for ARMv7-A"; return; }
  case $fpu in
  baseline) grep -q 'Tag_FP_arch: VFPv3-D16$' <<<"$attrs" && ! grep -q 'Tag_Advanced_SIMD_arch' <<<"$attrs" ||
    { fail "$file: not built for VFPv3-D16 without NEON"; return; } ;;
  neon) grep -q 'Tag_Advanced_SIMD_arch: NEON' <<<"$attrs" || { fail "$file: not built for NEON"; return; } ;;
  esac
  # grep reads all of readelf's output: -q would stop it early, a pipe failure
  # under pipefail.
  if readelf -S "$file" | grep '\.symtab' > /dev/null; then fail "$file: not stripped"; return; fi
  pass "$file: 32-bit ARM, hard-float, ARMv7-A ($fpu), stripped"
}

# The hardening of Debian's build flags, as the program shows it: read-only
# relocations bound at start (full RELRO), position-independent, and calls of
# the stack protector's and _FORTIFY_SOURCE's checking functions.
check_hardened() {
  local file=$1 segments dynamic imports missing=""
  segments=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" {print $8}')
  grep -q 'GNU_RELRO' <<<"$segments" || missing+=" RELRO"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" || missing+=" BIND_NOW"
  readelf -hW "$file" | grep -q 'Type: *DYN' && grep -Eq '\(FLAGS_1\).* PIE' <<<"$dynamic" || missing+=" PIE"
  grep -q '^__stack_chk_fail' <<<"$imports" || missing+=" stack-protector"
  grep -Eq '^__[a-z0-9_]+_chk(@|$)' <<<"$imports" || missing+=" fortify"
  if [ -z "$missing" ]; then
    pass "$file: full RELRO, BIND_NOW, PIE, stack protector, fortified calls ($(grep -Ec '^__[a-z0-9_]+_chk(@|$)' <<<"$imports"))"
  else
    fail "$file lacks:$missing"
  fi
}

# A statically linked board program: no program interpreter, no dynamic section
# (so no NEEDED entry and no run path), not position-independent (armhf glibc
# has no static-PIE start file), and the rest of the hardening: RELRO, and the
# stack protector's and _FORTIFY_SOURCE's failure reports linked in, which only
# calls of their checks bring along. Prints the oldest kernel its C library
# supports, from the ELF ABI note.
check_static() {
  local file=$1 segments missing=""
  segments=$(readelf -lW "$file")
  if grep -q 'INTERP' <<<"$segments"; then fail "$file asks for a program interpreter"; return; fi
  if ! readelf -dW "$file" | grep -q 'There is no dynamic section'; then
    fail "$file has a dynamic section:"; readelf -dW "$file"; return
  fi
  readelf -hW "$file" | grep -q 'Type: *EXEC' || missing+=" EXEC"
  grep -q 'GNU_RELRO' <<<"$segments" || missing+=" RELRO"
  grep -q 'stack smashing detected' "$file" || missing+=" stack-protector"
  grep -q 'buffer overflow detected' "$file" || missing+=" fortify"
  if [ -n "$missing" ]; then fail "$file lacks:$missing"; return; fi
  pass "$file: static, no interpreter or dynamic section, non-PIE, RELRO, stack protector, fortified calls"
}

# kernel_abi FILE: the oldest Linux version its static C library runs on.
kernel_abi() { readelf -nW "$1" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p'; }
