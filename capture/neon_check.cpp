// SPDX-License-Identifier: MIT
#include "neon_check.h"

#include <asm/hwcap.h>
#include <cstdio>
#include <sys/auxv.h>

namespace {

constexpr const char NEON_MISSING_MESSAGE[] =
    "this processor has no NEON, which this static glimmerbox needs; "
    "use the Debian package glimmerbox instead\n";

} // namespace

bool neon_check() {
    if ((getauxval(AT_HWCAP) & HWCAP_NEON) != 0) return true;
    std::fputs(NEON_MISSING_MESSAGE, stderr);
    return false;
}
