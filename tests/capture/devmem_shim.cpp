// Test-only stand-in, preloaded into glimmerbox: makes its "/dev/mem" a
// fixture file and fails chosen calls. Plain C ABI, no C++ runtime, so that it
// builds and preloads the same way for the board's architecture. The open
// calls reach it through tests/common/open_interpose.
//
//   GLIMMER_SHIM_DEVMEM=PATH     "/dev/mem" opens PATH instead; unset or empty:
//                                "/dev/mem" does not exist (ENOENT). The real
//                                device is never opened. Any flag besides
//                                O_RDONLY is refused with EINVAL.
//   GLIMMER_SHIM_FAIL_OPEN=PATH  opening PATH fails with EACCES.
//   GLIMMER_SHIM_FAIL_CLOSE=PATH closing the descriptor opened for PATH closes
//                                it, then reports EIO.
//   GLIMMER_SHIM_CALLOC_LIMIT=N  calloc of N bytes or more fails with ENOMEM.
//   GLIMMER_SHIM_MALLOC_LIMIT=N  malloc of N bytes or more fails with ENOMEM.
//   GLIMMER_SHIM_REALLOC_LIMIT=N realloc to N bytes or more fails with ENOMEM.
//   GLIMMER_SHIM_REALLOC_ONCE=N  the first realloc to N bytes or more fails
//                                with ENOMEM; later ones go through.
//   GLIMMER_SHIM_REALLOC_KILL=N  the first realloc to N bytes or more ends the
//                                process with SIGKILL, as the kernel's
//                                out-of-memory killer would.
//   GLIMMER_SHIM_FULL=PATH       the descriptor opened for PATH is on a full
//                                disk: writes fail with ENOSPC once
//                                GLIMMER_SHIM_FULL_ROOM bytes (default 0) went
//                                through it; the write that reaches the limit
//                                is cut short there.
#include "open_interpose.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace {

const char DEVICE[] = "/dev/mem";

using close_fn = int (*)(int);
using malloc_fn = void* (*)(std::size_t);
using calloc_fn = void* (*)(std::size_t, std::size_t);
using realloc_fn = void* (*)(void*, std::size_t);
using write_fn = ssize_t (*)(int, const void*, std::size_t);

int fail_close_fd = -1;
int full_fd = -1;
std::size_t full_written = 0;
bool realloc_failed_once = false;

// dlsym may itself allocate while the allocator is being looked up; those few
// early blocks come from here and are never released.
alignas(16) unsigned char early_arena[65536];
std::size_t early_used = 0;

void* early_alloc(std::size_t n) {
    n = (n + 15) & ~std::size_t{15};
    if (n > sizeof early_arena - early_used) return nullptr;
    void* p = early_arena + early_used;
    early_used += n;
    return p; // static storage is already zero
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

bool over_limit(const char* name, std::size_t n) {
    const char* v = env(name);
    return v != nullptr && n >= std::strtoull(v, nullptr, 10);
}

bool same(const char* a, const char* b) {
    return a != nullptr && b != nullptr && !std::strcmp(a, b);
}

// Decides what an open of path does: -1 with errno set to refuse it, 0 to
// open *path (possibly replaced by the fixture's name).
int redirect(const char** path, int flags) {
    if (same(*path, env("GLIMMER_SHIM_FAIL_OPEN"))) {
        errno = EACCES;
        return -1;
    }
    if (!same(*path, DEVICE)) return 0;
    const char* fixture = env("GLIMMER_SHIM_DEVMEM");
    if (fixture == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if ((flags & ~O_LARGEFILE) != O_RDONLY) {
        errno = EINVAL;
        return -1;
    }
    *path = fixture;
    return 0;
}

int track(const char* path, int fd) {
    if (fd >= 0 && same(path, env("GLIMMER_SHIM_FAIL_CLOSE"))) fail_close_fd = fd;
    if (fd >= 0 && same(path, env("GLIMMER_SHIM_FULL"))) {
        full_fd = fd;
        full_written = 0;
    }
    return fd;
}

} // namespace

int stand_in_open(open_call call) {
    const char* asked = call.path;
    if (redirect(&call.path, call.flags) != 0) return -1;
    return track(asked, next_open(call));
}

extern "C" {

int close(int fd) {
    static close_fn real = nullptr;
    if (real == nullptr) real = reinterpret_cast<close_fn>(next_symbol("close"));
    const int rc = real(fd);
    if (fd >= 0 && fd == full_fd) full_fd = -1;
    if (fd >= 0 && fd == fail_close_fd) {
        fail_close_fd = -1;
        errno = EIO;
        return -1;
    }
    return rc;
}

void* malloc(std::size_t n) noexcept {
    static malloc_fn real = nullptr;
    if (real == nullptr) {
        if (resolving_symbol()) return early_alloc(n);
        real = reinterpret_cast<malloc_fn>(next_symbol("malloc"));
    }
    if (over_limit("GLIMMER_SHIM_MALLOC_LIMIT", n)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(n);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    static calloc_fn real = nullptr;
    if (real == nullptr) {
        if (resolving_symbol())
            return size != 0 && count > SIZE_MAX / size ? nullptr : early_alloc(count * size);
        real = reinterpret_cast<calloc_fn>(next_symbol("calloc"));
    }
    if (size != 0 && count <= SIZE_MAX / size &&
        over_limit("GLIMMER_SHIM_CALLOC_LIMIT", count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(count, size);
}

ssize_t write(int fd, const void* p, std::size_t n) {
    static write_fn real = nullptr;
    if (real == nullptr) real = reinterpret_cast<write_fn>(next_symbol("write"));
    if (fd < 0 || fd != full_fd) return real(fd, p, n);
    const char* v = env("GLIMMER_SHIM_FULL_ROOM");
    const std::size_t room = v != nullptr ? std::strtoull(v, nullptr, 10) : 0;
    if (full_written >= room) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done = real(fd, p, n < room - full_written ? n : room - full_written);
    if (done > 0) full_written += static_cast<std::size_t>(done);
    return done;
}

void* realloc(void* p, std::size_t n) noexcept {
    static realloc_fn real = nullptr;
    const auto* b = static_cast<unsigned char*>(p);
    const bool early = b >= early_arena && b < early_arena + sizeof early_arena;
    if (real == nullptr) {
        if (resolving_symbol()) return p == nullptr ? early_alloc(n) : nullptr;
        real = reinterpret_cast<realloc_fn>(next_symbol("realloc"));
    }
    if (over_limit("GLIMMER_SHIM_REALLOC_KILL", n)) raise(SIGKILL);
    const bool once = over_limit("GLIMMER_SHIM_REALLOC_ONCE", n) && !realloc_failed_once;
    if (once || over_limit("GLIMMER_SHIM_REALLOC_LIMIT", n)) {
        realloc_failed_once |= once;
        errno = ENOMEM;
        return nullptr;
    }
    if (!early) return real(p, n);
    // An early block moves to the real allocator; its old size is not known,
    // so as much as the arena holds from it on is copied.
    void* moved = real(nullptr, n);
    const std::size_t left = static_cast<std::size_t>(early_arena + sizeof early_arena - b);
    if (moved != nullptr) std::memcpy(moved, p, n < left ? n : left);
    return moved;
}

// Blocks handed out early are never given back to the real allocator.
void free(void* p) noexcept {
    using free_fn = void (*)(void*);
    static free_fn real = nullptr;
    const auto* b = static_cast<unsigned char*>(p);
    if (b >= early_arena && b < early_arena + sizeof early_arena) return;
    if (real == nullptr) {
        if (resolving_symbol()) return; // leaked: nothing to give it back to yet
        real = reinterpret_cast<free_fn>(next_symbol("free"));
    }
    real(p);
}

} // extern "C"
