// SPDX-License-Identifier: MIT
// A fresh directory under $TMPDIR (or /tmp) for one test, removed with all its
// contents when the owner goes. path is empty when it could not be made, and so
// is every file name in it: a test then fails on its first use of one rather
// than making the file in / instead.
#pragma once

#include <string>

struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const {
        return path.empty() ? std::string() : path + "/" + name;
    }
};
