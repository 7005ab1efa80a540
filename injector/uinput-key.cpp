// SPDX-License-Identifier: MIT
// Key maps for the US keyboard layout and the browser key-code numbering.
#include "uinput-key.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <linux/input-event-codes.h>

namespace {

// One key of the US layout: the character it types alone and with Shift
// (0 where there is none).
struct printable_row {
    std::int32_t key;
    char plain;
    char shifted;
};

// clang-format off
constexpr std::array<printable_row, 48> printable_rows = {{
    {KEY_1, '1', '!'},
    {KEY_2, '2', '@'},
    {KEY_3, '3', '#'},
    {KEY_4, '4', '$'},
    {KEY_5, '5', '%'},
    {KEY_6, '6', '^'},
    {KEY_7, '7', '&'},
    {KEY_8, '8', '*'},
    {KEY_9, '9', '('},
    {KEY_0, '0', ')'},
    {KEY_MINUS, '-', '_'},
    {KEY_EQUAL, '=', '+'},
    {KEY_Q, 'q', 'Q'},
    {KEY_W, 'w', 'W'},
    {KEY_E, 'e', 'E'},
    {KEY_R, 'r', 'R'},
    {KEY_T, 't', 'T'},
    {KEY_Y, 'y', 'Y'},
    {KEY_U, 'u', 'U'},
    {KEY_I, 'i', 'I'},
    {KEY_O, 'o', 'O'},
    {KEY_P, 'p', 'P'},
    {KEY_LEFTBRACE, '[', '{'},
    {KEY_RIGHTBRACE, ']', '}'},
    {KEY_A, 'a', 'A'},
    {KEY_S, 's', 'S'},
    {KEY_D, 'd', 'D'},
    {KEY_F, 'f', 'F'},
    {KEY_G, 'g', 'G'},
    {KEY_H, 'h', 'H'},
    {KEY_J, 'j', 'J'},
    {KEY_K, 'k', 'K'},
    {KEY_L, 'l', 'L'},
    {KEY_SEMICOLON, ';', ':'},
    {KEY_APOSTROPHE, '\'', '"'},
    {KEY_GRAVE, '`', '~'},
    {KEY_BACKSLASH, '\\', '|'},
    {KEY_Z, 'z', 'Z'},
    {KEY_X, 'x', 'X'},
    {KEY_C, 'c', 'C'},
    {KEY_V, 'v', 'V'},
    {KEY_B, 'b', 'B'},
    {KEY_N, 'n', 'N'},
    {KEY_M, 'm', 'M'},
    {KEY_COMMA, ',', '<'},
    {KEY_DOT, '.', '>'},
    {KEY_SLASH, '/', '?'},
    {KEY_SPACE, ' ', 0},
}};
// clang-format on

// One browser key code and the Linux key it stands for.
struct keycode_row {
    int browser;
    std::int32_t key;
};

// clang-format off
constexpr std::array<keycode_row, 99> keycode_rows = {{
    {8, KEY_BACKSPACE},
    {9, KEY_TAB},
    {13, KEY_ENTER},
    {16, KEY_LEFTSHIFT},
    {17, KEY_LEFTCTRL},
    {18, KEY_LEFTALT},
    {19, KEY_PAUSE},
    {20, KEY_CAPSLOCK},
    {27, KEY_ESC},
    {32, KEY_SPACE},
    {33, KEY_PAGEUP},
    {34, KEY_PAGEDOWN},
    {35, KEY_END},
    {36, KEY_HOME},
    {37, KEY_LEFT},
    {38, KEY_UP},
    {39, KEY_RIGHT},
    {40, KEY_DOWN},
    {44, KEY_SYSRQ},
    {45, KEY_INSERT},
    {46, KEY_DELETE},
    {48, KEY_0},
    {49, KEY_1},
    {50, KEY_2},
    {51, KEY_3},
    {52, KEY_4},
    {53, KEY_5},
    {54, KEY_6},
    {55, KEY_7},
    {56, KEY_8},
    {57, KEY_9},
    {65, KEY_A},
    {66, KEY_B},
    {67, KEY_C},
    {68, KEY_D},
    {69, KEY_E},
    {70, KEY_F},
    {71, KEY_G},
    {72, KEY_H},
    {73, KEY_I},
    {74, KEY_J},
    {75, KEY_K},
    {76, KEY_L},
    {77, KEY_M},
    {78, KEY_N},
    {79, KEY_O},
    {80, KEY_P},
    {81, KEY_Q},
    {82, KEY_R},
    {83, KEY_S},
    {84, KEY_T},
    {85, KEY_U},
    {86, KEY_V},
    {87, KEY_W},
    {88, KEY_X},
    {89, KEY_Y},
    {90, KEY_Z},
    {91, KEY_LEFTMETA},
    {96, KEY_KP0},
    {97, KEY_KP1},
    {98, KEY_KP2},
    {99, KEY_KP3},
    {100, KEY_KP4},
    {101, KEY_KP5},
    {102, KEY_KP6},
    {103, KEY_KP7},
    {104, KEY_KP8},
    {105, KEY_KP9},
    {106, KEY_KPASTERISK},
    {107, KEY_KPPLUS},
    {109, KEY_KPMINUS},
    {110, KEY_KPDOT},
    {111, KEY_KPSLASH},
    {112, KEY_F1},
    {113, KEY_F2},
    {114, KEY_F3},
    {115, KEY_F4},
    {116, KEY_F5},
    {117, KEY_F6},
    {118, KEY_F7},
    {119, KEY_F8},
    {120, KEY_F9},
    {121, KEY_F10},
    {122, KEY_F11},
    {123, KEY_F12},
    {144, KEY_NUMLOCK},
    {145, KEY_SCROLLLOCK},
    {186, KEY_SEMICOLON},
    {187, KEY_EQUAL},
    {188, KEY_COMMA},
    {189, KEY_MINUS},
    {190, KEY_DOT},
    {191, KEY_SLASH},
    {192, KEY_GRAVE},
    {219, KEY_LEFTBRACE},
    {220, KEY_BACKSLASH},
    {221, KEY_RIGHTBRACE},
    {222, KEY_APOSTROPHE},
    {223, KEY_KPEQUAL},
}};
// clang-format on

constexpr std::size_t printable_map_size = 127;
constexpr std::size_t keycode_map_size = 224;

// Indexed by character code 0..126; 0..31 stay 0 (tab and newline are handled
// before the table is read). A character listed twice leaves a 0 behind, which
// the checks below catch.
constexpr std::array<std::int32_t, printable_map_size> build_printable_map() {
    std::array<std::int32_t, printable_map_size> map{};
    std::array<int, printable_map_size> uses{};
    for (const printable_row& row : printable_rows) {
        map[static_cast<unsigned char>(row.plain)] = row.key;
        ++uses[static_cast<unsigned char>(row.plain)];
        if (row.shifted != 0) {
            map[static_cast<unsigned char>(row.shifted)] = row.key | SHIFT_FLAG;
            ++uses[static_cast<unsigned char>(row.shifted)];
        }
    }
    for (std::size_t c = 0; c < map.size(); ++c)
        if (uses[c] > 1) map[c] = 0;
    return map;
}

// Indexed by browser key code 0..223; codes not listed stay 0. A code listed
// twice is marked with -1, which the checks below catch.
constexpr std::array<std::int32_t, keycode_map_size> build_keycode_map() {
    std::array<std::int32_t, keycode_map_size> map{};
    for (const keycode_row& row : keycode_rows)
        map[static_cast<std::size_t>(row.browser)] =
            map[static_cast<std::size_t>(row.browser)] == 0 ? row.key : -1;
    return map;
}

constexpr std::array<std::int32_t, printable_map_size> printable_map = build_printable_map();
constexpr std::array<std::int32_t, keycode_map_size> keycode_map = build_keycode_map();

constexpr bool printables_all_mapped() {
    for (std::size_t c = 0; c < 32; ++c)
        if (printable_map[c] != 0) return false;
    for (std::size_t c = 32; c < printable_map.size(); ++c)
        if (printable_map[c] == 0) return false;
    return true;
}

constexpr bool key_codes_in_range() {
    const auto is_key = [](std::int32_t key) { return key >= 1 && key <= 125; };
    const auto is_key_or_none = [&](std::int32_t key) { return key == 0 || is_key(key); };
    return std::ranges::all_of(printable_rows, is_key, &printable_row::key) &&
           std::ranges::all_of(keycode_map, is_key_or_none);
}

constexpr std::size_t mapped_keycodes() {
    std::size_t n = 0;
    for (const std::int32_t key : keycode_map)
        if (key != 0) ++n;
    return n;
}

static_assert(printables_all_mapped(), "every character 32..126 needs exactly one key");
static_assert(key_codes_in_range(), "key codes lie in 1..125");
static_assert(mapped_keycodes() == keycode_rows.size(), "each browser code is listed once");

} // namespace

int printable_to_key(int c) {
    if (c == '\t') return KEY_TAB;
    if (c == '\n') return KEY_ENTER;
    if (c >= 32 && c <= 126) return printable_map[static_cast<std::size_t>(c)];
    return 0;
}

int keycode_to_key(int k) {
    if (k < 0 || k >= static_cast<int>(keycode_map.size())) return 0;
    return keycode_map[static_cast<std::size_t>(k)];
}
