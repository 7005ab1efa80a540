// SPDX-License-Identifier: MIT
// Each open function is defined under the name the C library exports. Built
// with 64-bit file offsets (Debian's flags for armhf since Debian 13), the
// headers would rename open to open64 and define that symbol twice.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "open_interpose.h"

#include <cstdarg>
#include <cstddef>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

bool resolving = false;

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);

// open's mode argument, there only when the flags create a file: with O_CREAT,
// or the whole of O_TMPFILE (which shares its O_DIRECTORY bit with a plain
// directory open).
mode_t mode_argument(int flags, va_list args) {
    bool needs_mode = (flags & O_CREAT) != 0;
#if defined(O_TMPFILE)
    needs_mode = needs_mode || (flags & O_TMPFILE) == O_TMPFILE;
#endif
    return needs_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

void* next_symbol(const char* name) {
    resolving = true;
    void* f = dlsym(RTLD_NEXT, name);
    resolving = false;
    return f;
}

bool resolving_symbol() {
    return resolving;
}

int next_open(const open_call& call) {
    static constexpr const char* names[] = {"open", "open64", "openat", "openat64"};
    static void* next[4] = {};
    const auto i = static_cast<std::size_t>(call.function);
    if (next[i] == nullptr) next[i] = next_symbol(names[i]);
    if (call.function == open_function::open || call.function == open_function::open64)
        return reinterpret_cast<open_fn>(next[i])(call.path, call.flags, call.mode);
    return reinterpret_cast<openat_fn>(next[i])(call.dirfd, call.path, call.flags, call.mode);
}

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return stand_in_open({open_function::open, AT_FDCWD, path, flags, mode});
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return stand_in_open({open_function::open64, AT_FDCWD, path, flags, mode});
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return stand_in_open({open_function::openat, dirfd, path, flags, mode});
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return stand_in_open({open_function::openat64, dirfd, path, flags, mode});
}

// The fortified forms that _FORTIFY_SOURCE builds call; they never create.
int __open_2(const char* path, int flags) {
    return stand_in_open({open_function::open, AT_FDCWD, path, flags, 0});
}

int __open64_2(const char* path, int flags) {
    return stand_in_open({open_function::open64, AT_FDCWD, path, flags, 0});
}

} // extern "C"
