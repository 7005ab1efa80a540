// SPDX-License-Identifier: MIT
// Test-only stand-in for the kernel's uinput device, preloaded into a program
// with LD_PRELOAD. The shipped programs know nothing of it.
//
// What it answers:
//   open, open64, openat, openat64, __open_2, __open64_2 of exactly
//     "/dev/uinput": returns a real descriptor (of /dev/null, opened with the
//     caller's access mode) that the shim tracks as the device.
//   ioctl on that descriptor: UI_SET_EVBIT, UI_SET_KEYBIT, UI_DEV_CREATE,
//     UI_DEV_DESTROY and anything else succeed without reaching a driver.
//   write on that descriptor: decoded and answered with the full count.
//   close of that descriptor: the real descriptor is closed, the device forgotten.
//   usleep, sleep, nanosleep, clock_nanosleep (and their 64-bit time forms):
//     recorded, return at once.
//   gettimeofday: the real clock, or a fake one (see UINPUT_SHIM_CLOCK).
// Everything else, and every call on other descriptors, goes to the real C
// library untouched.
//
// Environment (read at each call, so a test may change it between calls):
//   UINPUT_SHIM_LOG=path   append one line per recorded call to this file.
//   UINPUT_SHIM_FAIL=rules comma-separated KIND:N:ERR or KIND:N+:ERR (the
//                          grammar of tests/common/fault_rules.h); the Nth
//                          call of KIND (counted from 1 in each process), or
//                          with "+" every one from the Nth on, fails with
//                          errno ERR (a name like EIO or a number). KIND is
//                          open, ioctl, write, close, event (writes of one
//                          input_event), dev (writes of the 1116-byte device
//                          description) or an ioctl request name such as
//                          UI_SET_KEYBIT, without a selector, or usleep
//                          (which then returns -1 at once, its sleep recorded
//                          all the same). For write kinds ERR may be "short":
//                          the write then returns one byte less than asked.
//   UINPUT_SHIM_SLEEP=real the sleep calls really sleep after being recorded.
//   UINPUT_SHIM_CLOCK=fake gettimeofday returns 1700000000.000000 plus one
//                          microsecond per call (1 for the first), so every
//                          clock reading is distinct and predictable.
//
// Log lines (decimal numbers; failed calls end in " -> ERRNAME", short writes
// in " -> COUNT"):
//   open /dev/uinput O_WRONLY|O_NONBLOCK
//   ioctl UI_SET_EVBIT 1 | ioctl UI_SET_KEYBIT 42 | ioctl UI_DEV_CREATE |
//   ioctl UI_DEV_DESTROY | ioctl 0xREQUEST ARG
//   write 1116 dev name="Virtual Injector Keyboard" bus=6 vendor=1 product=1
//     version=1 rest=zero            (rest=zero: every other byte is zero)
//   event EV_KEY 30 1 t=SEC.USEC     (one input_event of the host's own size)
//   event EV_SYN 0 0 t=SEC.USEC
//   write COUNT raw                  (any other size)
//   close
//   sleep MICROSECONDS
// The whole record of a line is written with one append, so lines of several
// processes sharing a log do not mix.
//
// Each function is defined under the name the C library exports, and on 32-bit
// ARM the 64-bit time forms under theirs too. Built with 64-bit file offsets
// and time (Debian's flags for armhf since Debian 13), the headers would rename
// ioctl to __ioctl_time64 and the like, and define one symbol twice.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "fault_rules.h"
#include "open_interpose.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr char device_path[] = "/dev/uinput";

// The device descriptor, or -1 while none is open.
int device_fd = -1;

// Calls counted per kind in this process, for UINPUT_SHIM_FAIL.
struct counter {
    const char* kind;
    long calls;
};
counter counters[] = {
    {"open", 0},           {"ioctl", 0},         {"write", 0},
    {"close", 0},          {"event", 0},         {"dev", 0},
    {"UI_SET_EVBIT", 0},   {"UI_SET_KEYBIT", 0}, {"UI_DEV_CREATE", 0},
    {"UI_DEV_DESTROY", 0}, {"usleep", 0},
};

// A planned failure: -1 for none, SHORT_WRITE for a short write, else errno.
constexpr int SHORT_WRITE = -2;

template <typename F> F real(const char* name) {
    return reinterpret_cast<F>(next_symbol(name));
}

using ioctl_fn = int (*)(int, unsigned long, ...);
using write_fn = ssize_t (*)(int, const void*, size_t);
using close_fn = int (*)(int);
using usleep_fn = int (*)(useconds_t);
using sleep_fn = unsigned (*)(unsigned);
using nanosleep_fn = int (*)(const timespec*, timespec*);
using clock_nanosleep_fn = int (*)(clockid_t, int, const timespec*, timespec*);
using gettimeofday_fn = int (*)(timeval*, void*);

#if defined(__arm__)
// The C library's 64-bit time structures of 32-bit ARM, for its *64 functions.
struct timespec64 {
    long long tv_sec;
    long tv_nsec;
    long padding;
};
struct timeval64 {
    long long tv_sec;
    long long tv_usec;
};
static_assert(sizeof(timespec64) == 16 && sizeof(timeval64) == 16);
using nanosleep64_fn = int (*)(const timespec64*, timespec64*);
using clock_nanosleep64_fn = int (*)(clockid_t, int, const timespec64*, timespec64*);
using gettimeofday64_fn = int (*)(timeval64*, void*);
#endif

// Counts one call of each kind given and returns the failure planned for it.
int count_call(const char* kind_a, const char* kind_b = nullptr) {
    long nth_a = 0, nth_b = 0;
    for (counter& c : counters) {
        if (std::strcmp(c.kind, kind_a) == 0) nth_a = ++c.calls;
        if (kind_b != nullptr && std::strcmp(c.kind, kind_b) == 0) nth_b = ++c.calls;
    }
    const char* rules = std::getenv("UINPUT_SHIM_FAIL");
    if (rules == nullptr) return -1;
    fault_rule rule{};
    while (next_fault_rule(&rules, &rule)) {
        if (fault_rule_selects(rule)) continue;
        long nth = -1;
        if (fault_rule_is(rule, kind_a))
            nth = nth_a;
        else if (kind_b != nullptr && fault_rule_is(rule, kind_b))
            nth = nth_b;
        if (fault_rule_fires(rule, nth))
            return fault_rule_says(rule, "short") ? SHORT_WRITE : fault_rule_errno(rule);
    }
    return -1;
}

// Appends one line to the log named by UINPUT_SHIM_LOG, with one write.
void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...) {
    const char* path = std::getenv("UINPUT_SHIM_LOG");
    if (path == nullptr || *path == '\0') return;
    char line[512];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(line, sizeof line - 1, fmt, args);
    va_end(args);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    line[n++] = '\n';
    const int saved = errno;
    const int fd = next_open(
        {open_function::open, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644});
    if (fd >= 0) {
        (void)real<write_fn>("write")(fd, line, static_cast<size_t>(n));
        (void)real<close_fn>("close")(fd);
    }
    errno = saved;
}

// " -> ERRNAME" for a planned failure, "" otherwise.
const char* outcome(int fail) {
    static char buf[32];
    if (fail < 0) return "";
    std::snprintf(buf, sizeof buf, " -> %s", errno_name(fail));
    return buf;
}

void describe_flags(int flags, char* out, size_t size) {
    const int mode = flags & O_ACCMODE;
    int rest = flags & ~O_ACCMODE;
#if defined(O_LARGEFILE)
    rest &= ~O_LARGEFILE; // added by some C libraries on 32-bit targets
#endif
    int n = std::snprintf(out, size, "%s",
                          mode == O_WRONLY ? "O_WRONLY"
                          : mode == O_RDWR ? "O_RDWR"
                                           : "O_RDONLY");
    constexpr struct {
        int bit;
        const char* name;
    } names[] = {{O_NONBLOCK, "O_NONBLOCK"}, {O_CLOEXEC, "O_CLOEXEC"}};
    for (const auto& f : names) {
        if ((rest & f.bit) != 0 && n >= 0 && static_cast<size_t>(n) < size)
            n += std::snprintf(out + n, size - static_cast<size_t>(n), "|%s", f.name);
        rest &= ~f.bit;
    }
    if (rest != 0 && n >= 0 && static_cast<size_t>(n) < size)
        std::snprintf(out + n, size - static_cast<size_t>(n), "|0x%x", static_cast<unsigned>(rest));
}

// Answers an open of the device path with a descriptor of /dev/null that
// stands for the device.
int open_device(int flags) {
    char text[96];
    describe_flags(flags, text, sizeof text);
    const int fail = count_call("open");
    record("open %s %s%s", device_path, text, outcome(fail));
    if (fail >= 0) {
        errno = fail;
        return -1;
    }
    const int fd =
        next_open({open_function::open, AT_FDCWD, "/dev/null", flags & (O_ACCMODE | O_CLOEXEC), 0});
    if (fd >= 0) device_fd = fd;
    return fd;
}

const char* request_name(unsigned long request) {
    switch (request) {
    case UI_SET_EVBIT:
        return "UI_SET_EVBIT";
    case UI_SET_KEYBIT:
        return "UI_SET_KEYBIT";
    case UI_DEV_CREATE:
        return "UI_DEV_CREATE";
    case UI_DEV_DESTROY:
        return "UI_DEV_DESTROY";
    default:
        return nullptr;
    }
}

int device_ioctl(unsigned long request, unsigned long arg) {
    const char* name = request_name(request);
    const int fail = count_call("ioctl", name);
    if (name == nullptr)
        record("ioctl 0x%lx %lu%s", request, arg, outcome(fail));
    else if (request == UI_DEV_CREATE || request == UI_DEV_DESTROY)
        record("ioctl %s%s", name, outcome(fail));
    else
        record("ioctl %s %lu%s", name, arg, outcome(fail));
    if (fail >= 0) {
        errno = fail;
        return -1;
    }
    return 0;
}

bool all_zero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

void record_description(const uinput_user_dev& dev, const char* result) {
    const size_t len = strnlen(dev.name, sizeof dev.name);
    char name[4 * sizeof dev.name + 1];
    size_t k = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char ch = static_cast<unsigned char>(dev.name[i]);
        if (ch >= 32 && ch < 127 && ch != '"' && ch != '\\')
            name[k++] = static_cast<char>(ch);
        else
            k += static_cast<size_t>(std::snprintf(name + k, sizeof name - k, "\\x%02x", ch));
    }
    name[k] = '\0';
    const bool rest_zero =
        (len == sizeof dev.name || all_zero(dev.name + len, sizeof dev.name - len)) &&
        dev.ff_effects_max == 0 && all_zero(dev.absmax, sizeof dev.absmax) &&
        all_zero(dev.absmin, sizeof dev.absmin) && all_zero(dev.absfuzz, sizeof dev.absfuzz) &&
        all_zero(dev.absflat, sizeof dev.absflat);
    record("write %zu dev name=\"%s\"%s bus=%u vendor=%u product=%u version=%u rest=%s%s",
           sizeof dev, name, len == sizeof dev.name ? " unterminated" : "", dev.id.bustype,
           dev.id.vendor, dev.id.product, dev.id.version, rest_zero ? "zero" : "nonzero", result);
}

void record_event(const input_event& ev, const char* result) {
    char type[16];
    if (ev.type == EV_KEY)
        std::snprintf(type, sizeof type, "EV_KEY");
    else if (ev.type == EV_SYN)
        std::snprintf(type, sizeof type, "EV_SYN");
    else
        std::snprintf(type, sizeof type, "%u", ev.type);
    record("event %s %u %d t=%lld.%06lld%s", type, ev.code, ev.value,
           static_cast<long long>(ev.input_event_sec), static_cast<long long>(ev.input_event_usec),
           result);
}

ssize_t device_write(const void* buf, size_t count) {
    const bool is_event = count == sizeof(input_event);
    const bool is_dev = count == sizeof(uinput_user_dev);
    const int fail = count_call("write", is_event ? "event" : is_dev ? "dev" : nullptr);
    char result[32] = "";
    ssize_t ret = static_cast<ssize_t>(count);
    if (fail == SHORT_WRITE && count > 0) {
        ret = static_cast<ssize_t>(count - 1);
        std::snprintf(result, sizeof result, " -> %zd", ret);
    } else if (fail >= 0) {
        ret = -1;
        std::snprintf(result, sizeof result, "%s", outcome(fail));
    }
    if (is_event) {
        input_event ev;
        std::memcpy(&ev, buf, sizeof ev);
        record_event(ev, result);
    } else if (is_dev) {
        uinput_user_dev dev;
        std::memcpy(&dev, buf, sizeof dev);
        record_description(dev, result);
    } else {
        record("write %zu raw%s", count, result);
    }
    if (ret < 0) errno = fail;
    return ret;
}

bool real_sleep() {
    const char* v = std::getenv("UINPUT_SHIM_SLEEP");
    return v != nullptr && std::strcmp(v, "real") == 0;
}

template <typename Timespec> long long micros(const Timespec* t) {
    return t == nullptr ? 0 : static_cast<long long>(t->tv_sec) * 1000000 + t->tv_nsec / 1000;
}

// Records a clock_nanosleep's time: for TIMER_ABSTIME, what is left of it.
template <typename Timespec>
void record_clock_sleep(clockid_t clock, int flags, const Timespec* req) {
    long long sleep = micros(req);
    if ((flags & TIMER_ABSTIME) != 0) {
        timespec now{};
        clock_gettime(clock, &now);
        sleep -= micros(&now);
    }
    record("sleep %lld", sleep);
}

// With UINPUT_SHIM_CLOCK=fake, the next tick of a clock that starts at
// 1700000000 s and advances 1 us a call, as seconds and microseconds.
bool fake_time(long long* sec, long long* usec) {
    const char* mode = std::getenv("UINPUT_SHIM_CLOCK");
    if (mode == nullptr || std::strcmp(mode, "fake") != 0) return false;
    static long long ticks = 0;
    ++ticks;
    *sec = 1700000000 + ticks / 1000000;
    *usec = ticks % 1000000;
    return true;
}

// Answers an ioctl on the device; any other goes to the C library's function
// of that name.
int answer_ioctl(const char* name, int fd, unsigned long request, unsigned long arg) {
    if (fd >= 0 && fd == device_fd) return device_ioctl(request, arg);
    return real<ioctl_fn>(name)(fd, request, arg);
}

} // namespace

int stand_in_open(open_call call) {
    if (call.path != nullptr && std::strcmp(call.path, device_path) == 0)
        return open_device(call.flags);
    return next_open(call);
}

extern "C" {

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    const unsigned long arg = va_arg(args, unsigned long);
    va_end(args);
    return answer_ioctl("ioctl", fd, request, arg);
}

#if defined(__arm__)
// 32-bit ARM programs built with 64-bit time call this name instead.
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    const unsigned long arg = va_arg(args, unsigned long);
    va_end(args);
    return answer_ioctl("__ioctl_time64", fd, request, arg);
}
#endif

ssize_t write(int fd, const void* buf, size_t count) {
    if (fd >= 0 && fd == device_fd) return device_write(buf, count);
    return real<write_fn>("write")(fd, buf, count);
}

int close(int fd) {
    if (fd < 0 || fd != device_fd) return real<close_fn>("close")(fd);
    const int fail = count_call("close");
    record("close%s", outcome(fail));
    device_fd = -1;
    // The descriptor is gone even when close reports an error.
    const int rc = real<close_fn>("close")(fd);
    if (fail >= 0) {
        errno = fail;
        return -1;
    }
    return rc;
}

int usleep(useconds_t usec) {
    const int fail = count_call("usleep");
    record("sleep %lld%s", static_cast<long long>(usec), outcome(fail));
    if (fail >= 0) {
        errno = fail;
        return -1;
    }
    return real_sleep() ? real<usleep_fn>("usleep")(usec) : 0;
}

unsigned sleep(unsigned seconds) {
    record("sleep %lld", static_cast<long long>(seconds) * 1000000);
    return real_sleep() ? real<sleep_fn>("sleep")(seconds) : 0;
}

int nanosleep(const timespec* req, timespec* rem) {
    record("sleep %lld", micros(req));
    return real_sleep() ? real<nanosleep_fn>("nanosleep")(req, rem) : 0;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* req, timespec* rem) {
    record_clock_sleep(clock, flags, req);
    return real_sleep() ? real<clock_nanosleep_fn>("clock_nanosleep")(clock, flags, req, rem) : 0;
}

int gettimeofday(timeval* tv, void* tz) {
    long long sec = 0, usec = 0;
    if (!fake_time(&sec, &usec)) return real<gettimeofday_fn>("gettimeofday")(tv, tz);
    tv->tv_sec = static_cast<time_t>(sec);
    tv->tv_usec = static_cast<suseconds_t>(usec);
    return 0;
}

#if defined(__arm__)
// What 32-bit ARM programs built with 64-bit time call instead.
int __nanosleep64(const timespec64* req, timespec64* rem) {
    record("sleep %lld", micros(req));
    return real_sleep() ? real<nanosleep64_fn>("__nanosleep64")(req, rem) : 0;
}

int __clock_nanosleep_time64(clockid_t clock, int flags, const timespec64* req, timespec64* rem) {
    record_clock_sleep(clock, flags, req);
    return real_sleep()
               ? real<clock_nanosleep64_fn>("__clock_nanosleep_time64")(clock, flags, req, rem)
               : 0;
}

int __gettimeofday64(timeval64* tv, void* tz) {
    long long sec = 0, usec = 0;
    if (!fake_time(&sec, &usec)) return real<gettimeofday64_fn>("__gettimeofday64")(tv, tz);
    tv->tv_sec = sec;
    tv->tv_usec = usec;
    return 0;
}
#endif

} // extern "C"
