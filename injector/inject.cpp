// SPDX-License-Identifier: MIT
// The keyjolt command: single-instance lock, text mode and key-code mode.
#include "inject.h"

#include "ev.h"
#include "uinput-key.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <err.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr char keycode_option[] = "--keycode";
constexpr char escape_char = '\\';

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 255;

// The only keys after which the key-code mode reads a second code.
constexpr bool is_modifier(int key) {
    return key == KEY_LEFTSHIFT || key == KEY_LEFTALT || key == KEY_LEFTCTRL;
}

// The text after the last '/', all of it when there is none.
const char* last_component(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash == nullptr ? name : slash + 1;
}

// Opens the lock file of this invocation name and tries to lock it without
// waiting. Returns true only when another process holds the lock. The file is
// opened read-write (created when missing) or, where this user may not write
// it, read-only: either descriptor carries the lock. When neither open works
// (no lock file and no access to the directory, a path the system refuses),
// the run goes on unlocked and this returns false. The descriptor is
// deliberately never closed: the lock lasts as long as the process.
bool held_by_another_copy(const char* invocation_name) {
    // PATH_MAX is the system's own limit: a longer path is one that open
    // would refuse, so the run goes on unlocked as it would then.
    char path[PATH_MAX];
    const int length =
        std::snprintf(path, sizeof path, lock_path_format, last_component(invocation_name));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;

    int fd = open(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
    // The descriptor stays open either way; the process ends soon after.
    return errno == EWOULDBLOCK;
}

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that the
// lock file or the device never stands in for standard error and takes a
// message.
void keep_standard_descriptors() {
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0) return;
        if (fd > STDERR_FILENO) {
            close(fd);
            return;
        }
    }
}

// The key of a text's character, taken as an unsigned byte, on the US layout.
int key_of(char c) {
    return printable_to_key(static_cast<unsigned char>(c));
}

// Enter is the one key of a text with a pause (enter_pause_us) after it.
constexpr bool pauses_after(int key) {
    return key == KEY_ENTER;
}

// Types one key of a text, then Enter's pause. Returns 0, or -1 when the
// keystroke failed (then without the pause).
int type_key(int fd, int key) {
    if (ev_key_click(fd, key) < 0) return -1;
    if (pauses_after(key)) usleep(enter_pause_us);
    return 0;
}

// Types one character of a text and sets hold: whether the device must stay
// sleepms before it goes, because the kernel ends a reader's reads when the
// device goes, events still queued and all. It must after every keystroke
// tried, a failed one too (what went out of it is held as well), except after
// an Enter that went out, whose pause has given the readers that time already.
int type_in_text(int fd, char c, bool& hold) {
    const int key = key_of(c);
    const int rc = type_key(fd, key);
    hold = rc < 0 || !pauses_after(key);
    return rc;
}

} // namespace

int ev_inject_keypress(int fd, char c) {
    return type_key(fd, key_of(c));
}

int ev_inject_keypresses(int fd, const char* msg) {
    bool hold = false;
    bool escaped = false;
    int rc = 0;
    for (const char* p = msg; *p != '\0'; ++p) {
        char c = *p;
        if (!escaped && c == escape_char) {
            escaped = true;
            continue;
        }
        if (escaped) {
            escaped = false;
            if (c == 'n') {
                c = '\n';
            } else if (c == 't') {
                c = '\t';
            } else {
                rc = type_in_text(fd, escape_char, hold);
                if (rc < 0) break;
            }
        }
        rc = type_in_text(fd, c, hold);
        if (rc < 0) break;
    }
    // A lone backslash at the end types nothing. The hold keeps the errno of a
    // failed keystroke for the caller's message.
    if (hold) {
        const int write_errno = errno;
        usleep(sleepms);
        errno = write_errno;
    }
    return rc;
}

int keycode_argument(const char* text) {
    // strtol reads exactly like atoi but saturates at LONG_MIN/LONG_MAX and
    // sets ERANGE instead of overflowing; narrow that to int the same way.
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int ev_inject_keycode(int fd, int argc, const char* const* argv) {
    int key = keycode_to_key(keycode_argument(argv[0]));
    if (argc > 1 && is_modifier(key)) {
        // The modifier stays down: it is never released here.
        if (ev_key(fd, key, 1) < 0) return -1;
        key = keycode_to_key(keycode_argument(argv[1]));
    }
    // Press and release travel in one report.
    if (ev_emit(fd, EV_KEY, key, 1) < 0) return -1;
    if (ev_emit(fd, EV_KEY, key, 0) < 0) return -1;
    if (ev_syn(fd) < 0) return -1;
    usleep(sleepms);
    return 0;
}

int keyjolt_main(int argc, char** argv) {
    // Without a program name there is no lock file to name.
    if (argc < 1 || argv[0] == nullptr) return exit_refused;
    keep_standard_descriptors();
    if (held_by_another_copy(argv[0])) return exit_refused;
    if (argc < 2) return exit_refused;

    const bool keycode_mode = std::strcmp(argv[1], keycode_option) == 0;
    // "--keycode" alone names no key: nothing to do, and no device is made.
    if (keycode_mode && argc < 3) return exit_refused;

    const int fd = ev_device_create();
    const int rc = keycode_mode ? ev_inject_keycode(fd, argc - 2, argv + 2)
                                : ev_inject_keypresses(fd, argv[1]);
    // The failed write's errno, before the teardown's calls change it.
    const int write_errno = errno;
    ev_device_destroy(fd);
    if (rc < 0) {
        errno = write_errno;
        warn("failed to write key event");
        return exit_failed;
    }
    return exit_done;
}
