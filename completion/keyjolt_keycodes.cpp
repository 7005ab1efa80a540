// SPDX-License-Identifier: MIT
// Writes every browser key code that keyjolt presses a key for, one
// "BROWSER-CODE LINUX-KEY-CODE" line each, to the file named by argv[1]; the
// bash completion's list of codes is made from it.
#include "uinput-key.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 1;
    bool ok = true;
    // Browser codes run up to 223; the rest of a byte's range has no key.
    for (int code = 0; code < 256; ++code) {
        const int key = keycode_to_key(code);
        if (key != 0 && std::fprintf(out, "%d %d\n", code, key) < 0) ok = false;
    }
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
