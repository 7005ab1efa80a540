// SPDX-License-Identifier: MIT
// The preloaded stand-ins' one way into the C library's open calls: open,
// open64, openat, openat64 and the fortified __open_2 and __open64_2 all come
// to stand_in_open, which each stand-in defines. It answers the call itself or
// passes it on, changed or not, with next_open. Plain C library only, so that
// a stand-in can be preloaded into programs without libstdc++.
#pragma once

#include <sys/types.h>

enum class open_function { open, open64, openat, openat64 };

// One call of an open function as the program made it. dirfd is AT_FDCWD for
// open and open64; mode is 0 unless the flags carry a mode argument.
struct open_call {
    open_function function;
    int dirfd;
    const char* path;
    int flags;
    mode_t mode;
};

// Defined by the stand-in: a descriptor, or -1 with errno set.
int stand_in_open(open_call call);

// The C library's own function for the call.
int next_open(const open_call& call);

// The next definition of a C library function after the stand-in's own.
void* next_symbol(const char* name);

// True while next_symbol looks a name up: the lookup may allocate, so a
// stand-in for the allocator must not look its own names up then.
bool resolving_symbol();
