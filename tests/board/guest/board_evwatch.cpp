// SPDX-License-Identifier: MIT
// Guest helper of the emulated board: an independent reader of an input device
// that does not exist yet.
//
//   board_evwatch watch [--late MS] [--normal] NAME [TIMEOUT_MS]
//       polls /sys/class/input every millisecond for an event device called NAME,
//       opens it as soon as it appears and prints one line per event,
//       "EV type code value ms", until the device goes away ("GONE ms"); ms is
//       CLOCK_MONOTONIC in milliseconds. Prints "NONE" when the device does not
//       appear in time (default 10000 ms). Reads at real-time priority, so that
//       it is woken at once, or with --normal at the priority it was started
//       with. With --late it takes MS milliseconds to get to its events each
//       time it is woken, as a program busy drawing a frame would, and then
//       reads all that is queued. The kernel ends a reader's reads at the
//       device's removal even with events still queued: what the writer has
//       not left time to read is lost.
//   board_evwatch keys NAME
//       prints "KEYS" and the codes of the keys the device holds down now.
// The capture tool's descriptor owner, borrowed by the guest helpers.
#include "../../../capture/owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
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

void print_event(const input_event& ev) {
    std::printf("EV %u %u %d %.3f\n", ev.type, ev.code, ev.value,
                static_cast<double>(ev.input_event_sec) * 1e3 +
                    static_cast<double>(ev.input_event_usec) / 1e3);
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

// Each time events are queued: late_ms, then all that is there; until a read
// fails (errno tells why).
void read_late(int fd, double late_ms) {
    input_event ev{};
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        usleep(static_cast<useconds_t>(late_ms * 1000));
        for (;;) {
            const ssize_t got = read(fd, &ev, sizeof ev);
            if (got < 0 && errno == EAGAIN) break;
            if (got != static_cast<ssize_t>(sizeof ev)) return;
            print_event(ev);
        }
    }
}

int watch(std::string_view name, double limit_ms, double late_ms, bool realtime_priority) {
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
    if (realtime_priority) {
        sched_param realtime{};
        realtime.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (sched_setscheduler(0, SCHED_FIFO, &realtime) != 0) std::perror("sched_setscheduler");
    }
    // Event times on the same clock as the GONE line.
    int clock = CLOCK_MONOTONIC;
    if (ioctl(dev.get(), EVIOCSCLOCKID, &clock) != 0) std::perror("EVIOCSCLOCKID");
    if (late_ms > 0) {
        const int flags = fcntl(dev.get(), F_GETFL);
        if (flags < 0 || fcntl(dev.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            std::perror("fcntl");
            return 1;
        }
        read_late(dev.get(), late_ms);
    } else {
        input_event ev{};
        while (read(dev.get(), &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev))
            print_event(ev);
    }
    const int err = errno;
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
    if (cmd == "watch") {
        double late_ms = 0;
        bool realtime_priority = true;
        int i = 2;
        for (; i < argc; ++i) {
            const std::string_view option = argv[i];
            if (option == "--late" && i + 1 < argc) {
                late_ms = std::atof(argv[++i]);
            } else if (option == "--normal") {
                realtime_priority = false;
            } else {
                break;
            }
        }
        if (i < argc && argc - i <= 2)
            return watch(argv[i], i + 1 < argc ? std::atof(argv[i + 1]) : 10000, late_ms,
                         realtime_priority);
    }
    if (cmd == "keys" && argc == 3) return keys(argv[2]);
    std::fprintf(
        stderr,
        "usage: board_evwatch watch [--late MS] [--normal] NAME [TIMEOUT_MS] | keys NAME\n");
    return 2;
}
