// SPDX-License-Identifier: MIT
// The virtual keyboard: a uinput device that lives for one run of the program.
//
// The device is the descriptor of the open "/dev/uinput" that ev_device_create
// returns; every ev_ operation takes it first. Event operations write exactly
// one whole input_event per write and return the write's result (the record's
// size on success, -1 on failure); they print nothing and never end the
// process. Key values are those of uinput-key.h: the code under KEY_CODE_MASK,
// SHIFT_FLAG for an automatic Left Shift; all other bits are ignored.
#pragma once

#include <cstdint>

// Settle time after the device is created, in microseconds (50 ms), as passed
// to usleep. The command reuses it as the hold time before the device goes.
// The name is fixed: it stays sleepms, although the value is in microseconds.
inline constexpr unsigned sleepms = 50'000;

// Opens "/dev/uinput" write-only and non-blocking, enables EV_KEY and key codes
// 1..127 (Left Shift first on its own), writes the device description, creates
// the device and sleeps sleepms. Returns the descriptor; any failing step ends
// the process through check_posix with status 1.
int ev_device_create();

// UI_DEV_DESTROY, then close; neither result is looked at.
void ev_device_destroy(int fd);

// Writes one input_event: type and code cut to 16 bits, value as given,
// stamped with the current time of day. Returns the write's result unchanged.
int ev_emit(int fd, int type, int code, int value);

// One sync report (EV_SYN, SYN_REPORT, 0); returns ev_emit's result.
int ev_syn(int fd);

// Presses (value != 0) or releases (value 0) one key, each key record followed
// by a sync report. A shifted key is wrapped in its own Left Shift press before
// and release after. Returns the key record's write result, or -1 when the
// Left Shift press, a sync report or the Left Shift release failed.
int ev_key(int fd, int key, int value);

// Press then release; -1 if the press failed (no release is sent), else the
// release's result.
int ev_key_click(int fd, int key);

// When rc is negative: prints "PROGRAM: MESSAGE: ERROR TEXT" for the current
// errno on standard error (the C library's verr) and ends with status 1.
// Otherwise returns and does nothing.
void check_posix(std::intmax_t rc, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
