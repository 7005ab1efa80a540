// SPDX-License-Identifier: MIT
// keyjolt: types a text or presses one key through a short-lived uinput
// keyboard. See inject.h.
#include "inject.h"

int main(int argc, char** argv) {
    return keyjolt_main(argc, argv);
}
