// Key maps: the edge cases that matter, then properties of the whole tables.
#include "uinput-key.h"

#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <utility>

namespace {

struct map_case {
    const char* what;
    int (*lookup)(int);
    int input;
    int expected;
};

constexpr map_case map_cases[] = {
    {"tab", printable_to_key, 9, 15},
    {"newline", printable_to_key, 10, 28},
    {"carriage return", printable_to_key, 13, 0},
    {"NUL", printable_to_key, 0, 0},
    {"space", printable_to_key, ' ', 57},
    {"tilde", printable_to_key, '~', 0x10029},
    {"grave", printable_to_key, '`', 41},
    {"backslash", printable_to_key, '\\', 43},
    {"vertical bar", printable_to_key, '|', 0x1002b},
    {"lower a", printable_to_key, 'a', 30},
    {"upper A", printable_to_key, 'A', 65566},
    {"at sign", printable_to_key, '@', 0x10003},
    {"double quote", printable_to_key, '"', 0x10028},
    {"DEL", printable_to_key, 127, 0},
    {"minus one", printable_to_key, -1, 0},
    {"INT_MIN", printable_to_key, INT_MIN, 0},
    {"INT_MAX", printable_to_key, INT_MAX, 0},
    {"browser Shift", keycode_to_key, 16, 42},
    {"browser Control", keycode_to_key, 17, 29},
    {"browser Alt", keycode_to_key, 18, 56},
    {"browser Enter", keycode_to_key, 13, 28},
    {"browser Backspace", keycode_to_key, 8, 14},
    {"browser F12", keycode_to_key, 123, 88},
    {"browser equals never shifted", keycode_to_key, 187, 13},
    {"browser last code", keycode_to_key, 223, 117},
    {"browser 0 unmapped", keycode_to_key, 0, 0},
    {"browser 92 unmapped", keycode_to_key, 92, 0},
    {"browser 93 unmapped", keycode_to_key, 93, 0},
    {"browser 108 unmapped", keycode_to_key, 108, 0},
    {"browser 224 past the table", keycode_to_key, 224, 0},
    {"browser -1 before the table", keycode_to_key, -1, 0},
    {"browser INT_MIN", keycode_to_key, INT_MIN, 0},
    {"browser INT_MAX", keycode_to_key, INT_MAX, 0},
};

TEST(KeyMaps, EdgeCases) {
    for (const map_case& c : map_cases)
        EXPECT_EQ(c.lookup(c.input), c.expected) << c.what;
}

TEST(KeyMaps, KeypadDigitsInOrder) {
    constexpr int keypad[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73}; // KEY_KP0 .. KEY_KP9
    for (int digit = 0; digit < 10; ++digit)
        EXPECT_EQ(keycode_to_key(96 + digit), keypad[digit]) << "keypad " << digit;
}

TEST(KeyMaps, BytesOutsideAsciiHaveNoKey) {
    for (int c = 128; c <= 255; ++c)
        EXPECT_EQ(printable_to_key(c), 0) << c;
    for (int c = 0; c < 32; ++c) {
        if (c == '\t' || c == '\n') continue;
        EXPECT_EQ(printable_to_key(c), 0) << c;
    }
}

TEST(KeyMaps, EveryPrintableCharacterHasAKeyInRange) {
    for (int c = 32; c <= 126; ++c) {
        const int key = printable_to_key(c);
        EXPECT_EQ(key & ~(KEY_CODE_MASK | SHIFT_FLAG), 0) << c;
        EXPECT_GE(key & KEY_CODE_MASK, 1) << c;
        EXPECT_LE(key & KEY_CODE_MASK, 125) << c;
    }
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

TEST(KeyMaps, BrowserCodesGivePlainKeysInRange) {
    int mapped = 0;
    for (int k = 0; k < 224; ++k) {
        const int key = keycode_to_key(k);
        if (key == 0) continue;
        ++mapped;
        EXPECT_EQ(key & SHIFT_FLAG, 0) << k;
        EXPECT_GE(key, 1) << k;
        EXPECT_LE(key, 125) << k;
    }
    EXPECT_EQ(mapped, 99);
}

// Letters and digits are the same keys in both numberings.
TEST(KeyMaps, BrowserLettersAndDigitsMatchTheirCharacters) {
    for (int k = 'A'; k <= 'Z'; ++k)
        EXPECT_EQ(keycode_to_key(k), printable_to_key(k + 32)) << k;
    for (int k = '0'; k <= '9'; ++k)
        EXPECT_EQ(keycode_to_key(k), printable_to_key(k)) << k;
    EXPECT_EQ(keycode_to_key(13), printable_to_key('\n'));
    EXPECT_EQ(keycode_to_key(9), printable_to_key('\t'));
}

} // namespace
