// SPDX-License-Identifier: MIT
// The keyjolt command: types a text, or presses one key named by a browser key
// code, through a short-lived virtual keyboard (ev.h), one copy at a time.
//
// Results follow ev.h: the typing functions return 0 when everything went out
// and -1 at the first keystroke that failed, after which nothing more is typed.
// keyjolt_main returns the program's exit status: 0 done, 1 a key event could
// not be written, 255 another copy holds the lock or there is nothing to do. A
// failed device set-up ends the process from ev_device_create with status 1.
#pragma once

// Pause after each Enter keystroke of a text, in microseconds (500 ms).
inline constexpr unsigned enter_pause_us = 500'000;

// Pattern of the lock file's path; %s is the last component of the invocation
// name.
inline constexpr char lock_path_format[] = "/var/run/%s.pid";

// Types msg up to its terminating NUL with the escapes backslash-n (Enter) and
// backslash-t (Tab); a backslash before any other byte is typed as itself,
// then that byte; a lone backslash at the end types nothing. Then holds for
// sleepms, so that readers get the last keystrokes before the device goes,
// unless no keystroke was tried or the last one was an Enter that went out
// (its pause serves as the hold); a failed keystroke is held too. Returns 0,
// or -1 at the first keystroke that failed (the rest is not typed), with
// errno as that keystroke's write left it.
int ev_inject_keypresses(int fd, const char* msg);

// Types one character (as an unsigned byte) with its key from the US layout,
// key code 0 when it has none; waits enter_pause_us after Enter. Returns 0, or
// -1 when the keystroke failed (then without the pause).
int ev_inject_keypress(int fd, char c);

// Presses the key of browser key code argv[0] and releases it under one sync
// report, then holds for sleepms. When that key is Left Shift, Left Alt or
// Left Ctrl and argv[1] exists, the modifier is pressed first (and left down)
// and the main key is the one of argv[1]. argc counts the codes given (at
// least 1). Returns 0, or -1 at the first event that could not be written.
int ev_inject_keycode(int fd, int argc, const char* const* argv);

// Reads a key-code argument like atoi (leading white space, optional sign,
// decimal digits up to the first other byte, 0 without digits), but a value
// beyond the range of int saturates at INT_MIN or INT_MAX.
int keycode_argument(const char* text);

// The whole program; argv as main receives it.
int keyjolt_main(int argc, char** argv);
