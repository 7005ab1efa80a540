// SPDX-License-Identifier: MIT
// Guest helper of the emulated board: an independent reader of an input device
// that does not exist yet.
//
//   board_evwatch watch NAME [TIMEOUT_MS]
//       polls /sys/class/input every millisecond for an event device called NAME,
//       opens it as soon as it appears and prints one line per event,
//       "EV type code value ms", until the device goes away ("GONE ms"); ms is
//       CLOCK_MONOTONIC in milliseconds. Prints "NONE" when the device does not
//       appear in time (default 10000 ms). Reads at real-time priority: the
//       kernel ends a reader's reads at the device's removal even with events
//       still queued, so each report must be read as it arrives, before the
//       writer can go on to remove the device (Debian 11's 5.10 kernel left
//       the last release unread in 2 of 3 runs without it).
//   board_evwatch keys NAME
//       prints "KEYS" and the codes of the keys the device holds down now.
#include "owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Opens the event node whose device has the given name, or returns -1.
int open_by_name(std::string_view want) {
    DIR* dir = opendir("/sys/class/input");
    if (!dir) return -1;
    int fd = -1;
    while (fd < 0) {
        dirent* e = readdir(dir);
        if (!e) break;
        if (std::strncmp(e->d_name, "event", 5) != 0) continue;
        char path[300];
        std::snprintf(path, sizeof path, "/sys/class/input/%s/device/name", e->d_name);
        std::FILE* f = std::fopen(path, "r");
        if (!f) continue;
        char name[256] = "";
        if (std::fgets(name, sizeof name, f)) name[std::strcspn(name, "\n")] = '\0';
        std::fclose(f);
        if (want == name) {
            std::snprintf(path, sizeof path, "/dev/input/%s", e->d_name);
            fd = open(path, O_RDONLY);
        }
    }
    closedir(dir);
    return fd;
}

int watch(std::string_view name, double limit_ms) {
    double start = now_ms();
    unique_fd dev(open_by_name(name));
    while (dev.get() < 0) {
        if (now_ms() - start > limit_ms) {
            std::printf("NONE\n");
            return 1;
        }
        usleep(1000);
        dev.reset(open_by_name(name));
    }
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (sched_setscheduler(0, SCHED_FIFO, &realtime) != 0) std::perror("sched_setscheduler");
    // Event times on the same clock as the GONE line.
    int clock = CLOCK_MONOTONIC;
    if (ioctl(dev.get(), EVIOCSCLOCKID, &clock) != 0) std::perror("EVIOCSCLOCKID");
    input_event ev{};
    for (;;) {
        ssize_t got = read(dev.get(), &ev, sizeof ev);
        if (got != static_cast<ssize_t>(sizeof ev)) break;
        std::printf("EV %u %u %d %.3f\n", ev.type, ev.code, ev.value,
                    static_cast<double>(ev.input_event_sec) * 1e3 +
                        static_cast<double>(ev.input_event_usec) / 1e3);
    }
    int err = errno;
    std::printf("GONE %.3f %s\n", now_ms(), std::strerror(err));
    return 0;
}

int keys(std::string_view name) {
    const unique_fd dev(open_by_name(name));
    if (dev.get() < 0) {
        std::printf("NONE\n");
        return 1;
    }
    unsigned char bits[KEY_MAX / 8 + 1] = {};
    if (ioctl(dev.get(), EVIOCGKEY(sizeof bits), bits) < 0) {
        std::perror("EVIOCGKEY");
        return 1;
    }
    std::printf("KEYS");
    for (unsigned code = 0; code <= KEY_MAX; ++code)
        if (bits[code / 8] & (1u << (code % 8))) std::printf(" %u", code);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string_view cmd = argc > 2 ? argv[1] : "";
    if (cmd == "watch" && argc <= 4) return watch(argv[2], argc == 4 ? std::atof(argv[3]) : 10000);
    if (cmd == "keys" && argc == 3) return keys(argv[2]);
    std::fprintf(stderr, "usage: board_evwatch watch NAME [TIMEOUT_MS] | keys NAME\n");
    return 2;
}
