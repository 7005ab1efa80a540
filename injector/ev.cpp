// SPDX-License-Identifier: MIT
// The virtual keyboard: uinput device set-up, key events and teardown.
#include "ev.h"

#include "uinput-key.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

// The kernel reads these records whole, one per write.
static_assert(sizeof(uinput_user_dev) == 1116, "legacy uinput device description");
#if defined(__arm__)
static_assert(sizeof(input_event) == 16, "input_event on 32-bit ARM");
#endif

namespace {

constexpr char device_path[] = "/dev/uinput";
constexpr char device_name[] = "Virtual Injector Keyboard";
static_assert(sizeof(device_name) <= UINPUT_MAX_NAME_SIZE);

// Key codes the device can send: 1..127 (Left Shift is enabled on its own
// before the range as well).
constexpr int first_key = 1;
constexpr int last_key = 127;

} // namespace

void check_posix(std::intmax_t rc, const char* fmt, ...) {
    if (rc >= 0) return;
    va_list args;
    va_start(args, fmt);
    verr(1, fmt, args);
}

int ev_device_create() {
    const int fd = open(device_path, O_WRONLY | O_NONBLOCK);
    check_posix(fd, "failed to open uinput");

    check_posix(ioctl(fd, UI_SET_EVBIT, EV_KEY), "failed to set EV_KEY");
    check_posix(ioctl(fd, UI_SET_KEYBIT, KEY_LEFTSHIFT), "failed to set UI_SET_KEYBIT");
    for (int key = first_key; key <= last_key; ++key)
        check_posix(ioctl(fd, UI_SET_KEYBIT, key), "failed to set UI_SET_KEYBIT");

    uinput_user_dev dev{};
    std::memcpy(dev.name, device_name, sizeof device_name);
    dev.id.bustype = BUS_VIRTUAL;
    dev.id.vendor = 1;
    dev.id.product = 1;
    dev.id.version = 1;
    check_posix(write(fd, &dev, sizeof dev), "failed to write uinput_user_dev struct");

    check_posix(ioctl(fd, UI_DEV_CREATE), "failed to create uinput device");

    // Give the system time to pick the new device up before the first event.
    usleep(sleepms);
    return fd;
}

void ev_device_destroy(int fd) {
    // Teardown failures change nothing for the caller; the device goes away
    // with the descriptor in any case.
    (void)ioctl(fd, UI_DEV_DESTROY);
    (void)close(fd);
}

int ev_emit(int fd, int type, int code, int value) {
    input_event ev{};
    ev.type = static_cast<__u16>(type);
    ev.code = static_cast<__u16>(code);
    ev.value = value;

    timeval now{};
    (void)gettimeofday(&now, nullptr);
    ev.input_event_sec = now.tv_sec;
    ev.input_event_usec = now.tv_usec;

    return static_cast<int>(write(fd, &ev, sizeof ev));
}

int ev_syn(int fd) {
    return ev_emit(fd, EV_SYN, SYN_REPORT, 0);
}

int ev_key(int fd, int key, int value) {
    const int code = key & KEY_CODE_MASK;
    const bool shifted = (key & SHIFT_FLAG) != 0;

    if (value != 0 && shifted && ev_key(fd, KEY_LEFTSHIFT, 1) < 0) return -1;
    // A failed key record does not stop its sync or the Shift release; its
    // result is what the caller gets back.
    const int ret = ev_emit(fd, EV_KEY, code, value);
    if (ev_syn(fd) < 0) return -1;
    if (value == 0 && shifted && ev_key(fd, KEY_LEFTSHIFT, 0) < 0) return -1;
    return ret;
}

int ev_key_click(int fd, int key) {
    if (ev_key(fd, key, 1) < 0) return -1;
    return ev_key(fd, key, 0);
}
