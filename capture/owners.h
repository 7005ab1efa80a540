// SPDX-License-Identifier: MIT
// Owners of the capture's resources: heap blocks from the C allocator (and from
// the encoder, which allocates the same way) and open descriptors. Each owner is
// move-only and releases its resource exactly once; declare owners in the order
// of acquisition, so that they release in the reverse order. The tests of both
// tools and the emulated board's guest helpers borrow unique_fd from here by
// this file's path (tests/common/run_tool.h, tests/board/guest/); keyjolt itself
// does not use it.
#pragma once

#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <utility>

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

// A block from malloc, calloc or realloc, released with free.
template <typename T> using heap_ptr = std::unique_ptr<T, free_deleter>;

// One open descriptor, closed when the owner goes. close is not retried: after
// EINTR the descriptor is gone on Linux.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    // Hands the descriptor on; the owner holds none afterwards.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) (void)close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
