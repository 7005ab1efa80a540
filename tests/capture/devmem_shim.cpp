// SPDX-License-Identifier: MIT
// Test-only stand-in, preloaded into glimmerbox: makes its "/dev/mem" a
// fixture file and fails chosen calls. Plain C ABI, no C++ runtime, so that it
// builds and preloads the same way for the board's architecture. The open
// calls reach it through tests/common/open_interpose.
//
//   GLIMMER_SHIM_DEVMEM=PATH  "/dev/mem" opens PATH instead; unset or empty:
//                             "/dev/mem" does not exist (ENOENT). The real
//                             device is never opened. Any flag besides
//                             O_RDONLY is refused with EINVAL.
//   GLIMMER_SHIM_FAIL=rules   comma-separated KIND:N:ERR or KIND:N+:ERR (the
//                             grammar of tests/common/fault_rules.h): the Nth
//                             call of KIND that its selector takes (counted
//                             from 1 in each process), or with "+" every one
//                             from the Nth on, fails with errno ERR (a name
//                             like ENOMEM or a number). KIND is one of
//                               open@PATH   opening PATH (as the program names
//                                           it; without @PATH, every open);
//                               write@PATH, close@PATH, dup@PATH,
//                               ftruncate@PATH
//                                           a write, close, dup or ftruncate
//                                           of the descriptor opened for PATH;
//                                           a failed close still closes it;
//                               malloc, calloc, realloc, with >=SIZE or
//                                           <=SIZE: allocations of at least or
//                                           at most SIZE bytes (without, all).
//                             ERR may also be "short" for a write, which then
//                             takes one byte less than asked, "kill": the
//                             process ends with SIGKILL there, as by the
//                             kernel's out-of-memory killer, or a signal name
//                             (those of fault_rule_signal, such as SIGTERM or
//                             SIGRTMIN): the signal is raised there and the
//                             call then goes on as asked, as a user's, a
//                             session's or a timer's signal would come.
//   GLIMMER_SHIM_SWAP=TARGET  the first time a rule fails a write on the
//                             descriptor opened for PATH with an errno, PATH is
//                             first renamed to PATH.moved and a symbolic link
//                             to TARGET takes its place, as a name swapped at
//                             that moment would be.
// For example "realloc>=1000000:1:ENOMEM" fails the first reallocation to a
// million bytes or more, and "write@shot.png:1:short,write@shot.png:2+:ENOSPC"
// is a disk that fills up while shot.png is written.
//
// ftruncate and ftruncate64 are each defined under the name the C library
// exports: built with 64-bit file offsets, the headers would rename the one to
// the other and define that symbol twice.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "fault_rules.h"
#include "open_interpose.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char DEVICE[] = "/dev/mem";

using close_fn = int (*)(int);
using dup_fn = int (*)(int);
using ftruncate_fn = int (*)(int, off_t);
using ftruncate64_fn = int (*)(int, off64_t);
using malloc_fn = void* (*)(std::size_t);
using calloc_fn = void* (*)(std::size_t, std::size_t);
using realloc_fn = void* (*)(void*, std::size_t);
using write_fn = ssize_t (*)(int, const void*, std::size_t);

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

// What a call is, for the rules: its kind and the path or size they select by.
struct call {
    const char* kind;
    const char* path; // for open, and write and close on a tracked descriptor
    std::size_t size; // for the allocations
};

// A rule's answer for a call.
enum : int { NO_FAULT = 0, FAULT_SHORT = -1, FAULT_KILL = -2, FAULT_SIGNAL = -3 };

constexpr int MAX_RULES = 16;
long rule_calls[MAX_RULES]; // calls each rule (by its place in the list) took

bool takes(const fault_rule& rule, const call& c) {
    if (!fault_rule_is(rule, c.kind)) return false;
    if (rule.path != nullptr)
        return c.path != nullptr && std::strlen(c.path) == rule.path_length &&
               std::strncmp(c.path, rule.path, rule.path_length) == 0;
    if (rule.size_test == '>') return c.size >= rule.size;
    if (rule.size_test == '<') return c.size <= rule.size;
    return true;
}

// Counts the call for every rule that takes it; the first rule that fires
// gives the answer: NO_FAULT, FAULT_SHORT, FAULT_KILL or an errno.
int planned_fault(const call& c) {
    const char* rules = env("GLIMMER_SHIM_FAIL");
    if (rules == nullptr) return NO_FAULT;
    int answer = NO_FAULT;
    int signal = 0;
    fault_rule rule{};
    for (int i = 0; i < MAX_RULES && next_fault_rule(&rules, &rule); ++i) {
        if (!takes(rule, c)) continue;
        if (!fault_rule_fires(rule, ++rule_calls[i]) || answer != NO_FAULT) continue;
        signal = fault_rule_signal(rule);
        answer = fault_rule_says(rule, "short")  ? FAULT_SHORT
                 : fault_rule_says(rule, "kill") ? FAULT_KILL
                 : signal != 0                   ? FAULT_SIGNAL
                                                 : fault_rule_errno(rule);
    }
    if (answer == FAULT_KILL) raise(SIGKILL);
    if (answer != FAULT_SIGNAL) return answer;
    raise(signal);
    return NO_FAULT;
}

// Descriptors opened for a path that a rule names, with that path.
struct tracked {
    int fd;
    const char* path; // the name as the program gave it, in the rules' text
    std::size_t length;
};
tracked opened[8];

// Whether some rule names path with "@".
const char* named_by_rule(const char* path, std::size_t* length) {
    const char* rules = env("GLIMMER_SHIM_FAIL");
    fault_rule rule{};
    while (path != nullptr && rules != nullptr && next_fault_rule(&rules, &rule)) {
        if (rule.path != nullptr && std::strlen(path) == rule.path_length &&
            std::strncmp(path, rule.path, rule.path_length) == 0) {
            *length = rule.path_length;
            return rule.path;
        }
    }
    return nullptr;
}

void track(const char* path, int fd) {
    std::size_t length = 0;
    const char* named = named_by_rule(path, &length);
    if (fd < 0 || named == nullptr) return;
    for (tracked& t : opened) {
        if (t.path == nullptr) {
            t = {fd, named, length};
            return;
        }
    }
}

tracked* tracked_fd(int fd) {
    for (tracked& t : opened)
        if (t.path != nullptr && t.fd == fd) return &t;
    return nullptr;
}

// The tracked descriptor's path as a string of its own.
const char* path_of(const tracked* t, char (&buffer)[4096]) {
    if (t == nullptr || t->length >= sizeof buffer) return nullptr;
    std::memcpy(buffer, t->path, t->length);
    buffer[t->length] = '\0';
    return buffer;
}

// The rules' answer for a call of kind on fd: NO_FAULT where fd is not
// tracked.
int planned_descriptor_fault(const char* kind, int fd) {
    const tracked* t = tracked_fd(fd);
    char path[4096];
    return t != nullptr ? planned_fault({kind, path_of(t, path), 0}) : NO_FAULT;
}

// Whether a rule fails this ftruncate of fd; errno is set then.
bool refuse_ftruncate(int fd) {
    const int fault = planned_descriptor_fault("ftruncate", fd);
    if (fault <= 0) return false;
    errno = fault;
    return true;
}

// GLIMMER_SHIM_SWAP: path goes to path.moved, a link to the target takes its
// name; once in a process.
void swap_name(const char* path) {
    static bool swapped = false;
    const char* target = env("GLIMMER_SHIM_SWAP");
    char moved[4096 + 8];
    if (swapped || target == nullptr || path == nullptr ||
        std::snprintf(moved, sizeof moved, "%s.moved", path) >= static_cast<int>(sizeof moved))
        return;
    // Without the link the name goes back, so the run is as if nothing was swapped.
    swapped = true;
    if (rename(path, moved) == 0 && symlink(target, path) != 0) (void)rename(moved, path);
}

// Decides what an open of path does: -1 with errno set to refuse it, 0 to
// open *path (possibly replaced by the fixture's name).
int redirect(const char** path, int flags) {
    const int fault = planned_fault({"open", *path, 0});
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    if (*path == nullptr || std::strcmp(*path, DEVICE) != 0) return 0;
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

} // namespace

int stand_in_open(open_call call) {
    const char* asked = call.path;
    if (redirect(&call.path, call.flags) != 0) return -1;
    const int fd = next_open(call);
    track(asked, fd);
    return fd;
}

extern "C" {

int close(int fd) {
    static close_fn real = nullptr;
    if (real == nullptr) real = reinterpret_cast<close_fn>(next_symbol("close"));
    tracked* t = tracked_fd(fd);
    const int fault = planned_descriptor_fault("close", fd);
    const int rc = real(fd);
    if (t != nullptr) t->path = nullptr;
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    return rc;
}

int dup(int fd) {
    static dup_fn real = nullptr;
    if (real == nullptr) real = reinterpret_cast<dup_fn>(next_symbol("dup"));
    const int fault = planned_descriptor_fault("dup", fd);
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    return real(fd);
}

int ftruncate(int fd, off_t length) {
    static ftruncate_fn real = nullptr;
    if (real == nullptr) real = reinterpret_cast<ftruncate_fn>(next_symbol("ftruncate"));
    return refuse_ftruncate(fd) ? -1 : real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static ftruncate64_fn real = nullptr;
    if (real == nullptr) real = reinterpret_cast<ftruncate64_fn>(next_symbol("ftruncate64"));
    return refuse_ftruncate(fd) ? -1 : real(fd, length);
}

ssize_t write(int fd, const void* p, std::size_t n) {
    static write_fn real = nullptr;
    if (real == nullptr) real = reinterpret_cast<write_fn>(next_symbol("write"));
    const tracked* t = tracked_fd(fd);
    if (t == nullptr) return real(fd, p, n);
    char path[4096];
    const int fault = planned_fault({"write", path_of(t, path), 0});
    if (fault == FAULT_SHORT) return real(fd, p, n == 0 ? 0 : n - 1);
    if (fault > 0) {
        swap_name(path_of(t, path));
        errno = fault;
        return -1;
    }
    return real(fd, p, n);
}

void* malloc(std::size_t n) noexcept {
    static malloc_fn real = nullptr;
    if (real == nullptr) {
        if (resolving_symbol()) return early_alloc(n);
        real = reinterpret_cast<malloc_fn>(next_symbol("malloc"));
    }
    const int fault = planned_fault({"malloc", nullptr, n});
    if (fault > 0) {
        errno = fault;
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
    const std::size_t bytes = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    const int fault = planned_fault({"calloc", nullptr, bytes});
    if (fault > 0) {
        errno = fault;
        return nullptr;
    }
    return real(count, size);
}

void* realloc(void* p, std::size_t n) noexcept {
    static realloc_fn real = nullptr;
    const auto* b = static_cast<unsigned char*>(p);
    const bool early = b >= early_arena && b < early_arena + sizeof early_arena;
    if (real == nullptr) {
        if (resolving_symbol()) return p == nullptr ? early_alloc(n) : nullptr;
        real = reinterpret_cast<realloc_fn>(next_symbol("realloc"));
    }
    const int fault = planned_fault({"realloc", nullptr, n});
    if (fault > 0) {
        errno = fault;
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
