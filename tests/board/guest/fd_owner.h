// Closes a descriptor when the owner goes; shared by the guest helpers.
#pragma once

#include <unistd.h>

struct fd_owner {
    int fd = -1;
    explicit fd_owner(int f) : fd(f) {}
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    ~fd_owner() {
        if (fd >= 0) close(fd);
    }
};
