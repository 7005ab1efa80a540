// SPDX-License-Identifier: MIT
// Key maps: both maps in full against the US keyboard, the browser's key names
// and the kernel's key numbering, and the codes outside them.
#include "uinput-key.h"

#include <array>
#include <climits>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Codes outside a map have no key: below it, past it, the ends of int.
struct outside_case {
    const char* what;
    int (*lookup)(int);
    int input;
};

constexpr outside_case outside_cases[] = {
    {"character -1", printable_to_key, -1},
    {"character INT_MIN", printable_to_key, INT_MIN},
    {"character INT_MAX", printable_to_key, INT_MAX},
    {"browser code -1, before the table", keycode_to_key, -1},
    {"browser code 224, past the table", keycode_to_key, 224},
    {"browser code INT_MIN", keycode_to_key, INT_MIN},
    {"browser code INT_MAX", keycode_to_key, INT_MAX},
};

TEST(KeyMaps, CodesOutsideTheMapsHaveNoKey) {
    for (const outside_case& c : outside_cases)
        EXPECT_EQ(c.lookup(c.input), 0) << c.what;
    for (int c = 128; c <= 255; ++c)
        EXPECT_EQ(printable_to_key(c), 0) << "byte " << c;
}

TEST(KeyMaps, EachKeyWithOrWithoutShiftTypesOneCharacter) {
    std::map<int, int> typed_by;
    for (int c = 0; c <= 255; ++c) {
        const int key = printable_to_key(c);
        if (key == 0) continue;
        const auto [it, fresh] = typed_by.emplace(key, c);
        EXPECT_TRUE(fresh) << "characters " << it->second << " and " << c << " share key " << key;
    }
    EXPECT_EQ(typed_by.size(), 95u + 2u); // 32..126, tab and newline
}

// The US keyboard, row by row from the left, each key's character alone and
// with Shift. The kernel numbers the keys of a row one after another, from the
// row's first key; grave, backslash, space, tab and Enter stand apart. No other
// character of ASCII (the other control characters, DEL) has a key.
struct layout_row {
    int first_key;
    std::string_view plain;
    std::string_view shifted;
};

constexpr layout_row us_layout[] = {
    {KEY_1, "1234567890-=", "!@#$%^&*()_+"},
    {KEY_Q, "qwertyuiop[]", "QWERTYUIOP{}"},
    {KEY_A, "asdfghjkl;'", "ASDFGHJKL:\""},
    {KEY_Z, "zxcvbnm,./", "ZXCVBNM<>?"},
    {KEY_GRAVE, "`", "~"},
    {KEY_BACKSLASH, "\\", "|"},
    {KEY_SPACE, " ", ""},
    {KEY_TAB, "\t", ""},
    {KEY_ENTER, "\n", ""},
};

TEST(KeyMaps, EveryAsciiCharacterTypesItsKeyOnTheUsKeyboard) {
    std::array<int, 128> expected{};
    int listed = 0;
    for (const layout_row& row : us_layout) {
        for (std::size_t i = 0; i < row.plain.size(); ++i) {
            const int key = row.first_key + static_cast<int>(i);
            expected[static_cast<unsigned char>(row.plain[i])] = key;
            if (i < row.shifted.size())
                expected[static_cast<unsigned char>(row.shifted[i])] = key | SHIFT_FLAG;
            listed += i < row.shifted.size() ? 2 : 1;
        }
    }
    ASSERT_EQ(listed, 95 + 2); // the layout above names each of 32..126, tab and newline once
    for (int c = 0; c <= 127; ++c)
        EXPECT_EQ(printable_to_key(c), expected[static_cast<std::size_t>(c)]) << "character " << c;
}

// Browser key codes and the keys they name. A run of codes is one row:
// consecutive codes from first_code, one key each. Codes that name a
// character press the key that typing the character (without Shift) does.
struct code_run {
    const char* what;
    int first_code;
    std::vector<int> keys;
};

std::vector<int> typed(std::string_view characters) {
    std::vector<int> keys;
    for (const char c : characters)
        keys.push_back(printable_to_key(static_cast<unsigned char>(c)));
    return keys;
}

// count keys numbered one after another from first_key, as the kernel numbers
// F1 to F10.
std::vector<int> consecutive(int first_key, int count) {
    std::vector<int> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(first_key + i);
    return keys;
}

const code_run browser_codes[] = {
    {"Backspace, Tab", 8, {KEY_BACKSPACE, KEY_TAB}},
    {"Enter", 13, typed("\n")},
    {"Shift, Control, Alt, Pause, Caps Lock",
     16,
     {KEY_LEFTSHIFT, KEY_LEFTCTRL, KEY_LEFTALT, KEY_PAUSE, KEY_CAPSLOCK}},
    {"Escape", 27, {KEY_ESC}},
    {"Space", 32, typed(" ")},
    {"Page Up, Page Down, End, Home", 33, {KEY_PAGEUP, KEY_PAGEDOWN, KEY_END, KEY_HOME}},
    {"arrows Left, Up, Right, Down", 37, {KEY_LEFT, KEY_UP, KEY_RIGHT, KEY_DOWN}},
    {"Print Screen, Insert, Delete", 44, {KEY_SYSRQ, KEY_INSERT, KEY_DELETE}},
    {"digits", 48, typed("0123456789")},
    {"letters", 65, typed("abcdefghijklmnopqrstuvwxyz")},
    {"left OS key", 91, {KEY_LEFTMETA}},
    {"keypad digits",
     96,
     {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9}},
    {"keypad multiply, plus", 106, {KEY_KPASTERISK, KEY_KPPLUS}},
    {"keypad minus, decimal point, divide", 109, {KEY_KPMINUS, KEY_KPDOT, KEY_KPSLASH}},
    {"F1 to F10", 112, consecutive(KEY_F1, 10)},
    {"F11, F12", 122, {KEY_F11, KEY_F12}},
    {"Num Lock, Scroll Lock", 144, {KEY_NUMLOCK, KEY_SCROLLLOCK}},
    {"keys of ;: =+ ,< -_ .> /? `~", 186, typed(";=,-./`")},
    {"keys of [{ \\| ]} '\"", 219, typed("[\\]'")},
    {"layout-dependent extra key", 223, {KEY_KPEQUAL}},
};

TEST(KeyMaps, EveryBrowserCodePressesTheKeyItNames) {
    std::array<int, 224> expected{};
    std::array<const char*, 224> named{};
    for (const code_run& run : browser_codes) {
        for (std::size_t i = 0; i < run.keys.size(); ++i) {
            const std::size_t code = static_cast<std::size_t>(run.first_code) + i;
            ASSERT_LT(code, expected.size()) << run.what;
            ASSERT_EQ(named[code], nullptr)
                << run.what << " and " << named[code] << " share " << code;
            expected[code] = run.keys[i];
            named[code] = run.what;
        }
    }
    for (int k = 0; k < 224; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        EXPECT_EQ(keycode_to_key(k), expected[i])
            << "browser code " << k << " (" << (named[i] != nullptr ? named[i] : "no key") << ")";
    }
}

} // namespace
