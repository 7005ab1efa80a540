// SPDX-License-Identifier: MIT
// Test program: runs the virtual-keyboard functions named on its command line,
// in order, against whatever "/dev/uinput" the process sees (the preloaded
// stand-in in the tests), and prints each operation's result on standard output.
//
//   create            fd = ev_device_create()
//   open              fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK), no set-up
//   emit TYPE CODE V  ev_emit(fd, ...)
//   syn               ev_syn(fd)
//   key KEY V         ev_key(fd, KEY, V)
//   click KEY         ev_key_click(fd, KEY)
//   destroy           ev_device_destroy(fd)
//   check RC ERRNO    errno = ERRNO, check_posix(RC, "probe check"), then prints
//                     "check returned"
// Numbers may be decimal or 0x hexadecimal, and negative.
#include "ev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

long long number(const char* s) {
    return std::strtoll(s, nullptr, 0);
}

int as_int(const char* s) {
    return static_cast<int>(number(s));
}

} // namespace

int main(int argc, char** argv) {
    int fd = -1;
    for (int i = 1; i < argc; ++i) {
        const char* op = argv[i];
        const int left = argc - i - 1;
        if (std::strcmp(op, "create") == 0) {
            fd = ev_device_create();
            std::printf("create ok\n");
        } else if (std::strcmp(op, "open") == 0) {
            fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
            std::printf("open %s\n", fd < 0 ? "failed" : "ok");
        } else if (std::strcmp(op, "emit") == 0 && left >= 3) {
            std::printf("emit %d\n",
                        ev_emit(fd, as_int(argv[i + 1]), as_int(argv[i + 2]), as_int(argv[i + 3])));
            i += 3;
        } else if (std::strcmp(op, "syn") == 0) {
            std::printf("syn %d\n", ev_syn(fd));
        } else if (std::strcmp(op, "key") == 0 && left >= 2) {
            std::printf("key %d\n", ev_key(fd, as_int(argv[i + 1]), as_int(argv[i + 2])));
            i += 2;
        } else if (std::strcmp(op, "click") == 0 && left >= 1) {
            std::printf("click %d\n", ev_key_click(fd, as_int(argv[i + 1])));
            i += 1;
        } else if (std::strcmp(op, "destroy") == 0) {
            ev_device_destroy(fd);
            std::printf("destroy done\n");
        } else if (std::strcmp(op, "check") == 0 && left >= 2) {
            const std::intmax_t rc = number(argv[i + 1]);
            errno = as_int(argv[i + 2]);
            check_posix(rc, "probe check");
            std::printf("check returned\n");
            i += 2;
        } else {
            std::fprintf(stderr, "ev_probe: bad operation %s\n", op);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
