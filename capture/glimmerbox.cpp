// SPDX-License-Identifier: MIT
#include "capture_command.h"

int main(int argc, char** argv) {
    return glimmerbox_main(argc, argv);
}
