// SPDX-License-Identifier: MIT
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>

temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

temp_dir::~temp_dir() {
    if (path.empty()) return;
    // nftw64: 32-bit builds under user-mode emulation see 64-bit directory offsets.
    nftw64(
        path.c_str(),
        [](const char* p, const struct stat64*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
