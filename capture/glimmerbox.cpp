// SPDX-License-Identifier: MIT
#include "capture_command.h"

#ifdef GLIMMERBOX_NEEDS_NEON
#include "neon_check.h"
#endif

int main(int argc, char** argv) {
#ifdef GLIMMERBOX_NEEDS_NEON
    if (!neon_check()) return 1;
#endif
    return glimmerbox_main(argc, argv);
}
