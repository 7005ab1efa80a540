// SPDX-License-Identifier: MIT
// Guest helper of the emulated board: puts a window image into the scaler window
// through a read-write mapping of /dev/mem, so that one boot can show many frames.
// The rest of the window is cleared. On 32-bit ARM, read() and write() on /dev/mem
// do not reach memory above the kernel's own, only mmap does.
//
//   board_window_load FILE        exit status 0 when the whole file went in
// The capture tool's descriptor owner, borrowed by the guest helpers.
#include "../../../capture/owners.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr off_t WINDOW_BASE = 0x20000000;
constexpr std::size_t WINDOW_SIZE = 0x600000;

struct mapping_owner {
    void* addr = MAP_FAILED;
    std::size_t len = 0;
    mapping_owner(void* a, std::size_t l) : addr(a), len(l) {}
    mapping_owner(const mapping_owner&) = delete;
    mapping_owner& operator=(const mapping_owner&) = delete;
    ~mapping_owner() {
        if (addr != MAP_FAILED) munmap(addr, len);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: board_window_load FILE\n");
        return 2;
    }
    const unique_fd in(open(argv[1], O_RDONLY));
    if (in.get() < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const unique_fd mem(open("/dev/mem", O_RDWR | O_SYNC));
    if (mem.get() < 0) {
        std::perror("/dev/mem");
        return 1;
    }
    mapping_owner win(
        mmap(nullptr, WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(), WINDOW_BASE),
        WINDOW_SIZE);
    if (win.addr == MAP_FAILED) {
        std::perror("mmap /dev/mem");
        return 1;
    }
    auto* dst = static_cast<unsigned char*>(win.addr);
    std::size_t done = 0;
    static unsigned char buf[65536];
    for (;;) {
        ssize_t got = read(in.get(), buf, sizeof buf);
        if (got < 0) {
            std::perror(argv[1]);
            return 1;
        }
        if (got == 0) break;
        if (done + static_cast<std::size_t>(got) > WINDOW_SIZE) {
            std::fprintf(stderr, "%s is larger than the window\n", argv[1]);
            return 1;
        }
        std::memcpy(dst + done, buf, static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
    }
    // The mapping is uncached, so the stores reach memory without a flush.
    std::memset(dst + done, 0, WINDOW_SIZE - done);
    return 0;
}
