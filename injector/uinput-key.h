// SPDX-License-Identifier: MIT
// Key maps: translate a character or a browser key code into a key value.
//
// A key value is a signed 32-bit integer: bits 0..11 (KEY_CODE_MASK) hold a
// Linux key code (KEY_ constants of <linux/input-event-codes.h>), bit 16
// (SHIFT_FLAG) asks for Left Shift to be held while the key is typed. 0 means
// "no key". Both lookups are pure and never fail: an unmapped input yields 0.
//
// The unit's name is fixed: it stays uinput-key, hyphen and all, although the
// other units of injector/ are named by one word.
#pragma once

#include <cstdint>

inline constexpr std::int32_t KEY_CODE_MASK = 0xfff;
inline constexpr std::int32_t SHIFT_FLAG = 0x10000;

// Character code (the byte value of a character, 0..255, or any int) to key
// value on the US layout. Tab gives KEY_TAB, newline KEY_ENTER, 32..126 their
// key (with SHIFT_FLAG where the character needs Shift); everything else 0.
int printable_to_key(int c);

// Browser key code (DOM keyCode, 0..223) to a plain Linux key code, never with
// SHIFT_FLAG. Codes without a key, and every code outside 0..223, give 0.
int keycode_to_key(int k);
