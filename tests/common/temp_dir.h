// A fresh directory under $TMPDIR (or /tmp) for one test, removed with all its
// contents when the owner goes. path is empty when it could not be made.
#pragma once

#include <string>

struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};
