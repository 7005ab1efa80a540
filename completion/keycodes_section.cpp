// SPDX-License-Identifier: MIT
// What keyjolt_keycodes writes ("BROWSER-CODE LINUX-KEY-CODE" lines), made by
// the compiler from keyjolt's own key table into a section of this object file
// alone (".keyjolt_keycodes"), which the build copies out with objcopy: a cross
// build makes the completion without running a program of the target.
#include "../injector/uinput-key.cpp"

namespace {

constexpr std::size_t digits(int value) {
    std::size_t n = 1;
    for (; value >= 10; value /= 10)
        ++n;
    return n;
}

constexpr std::size_t text_size() {
    std::size_t n = 0;
    for (std::size_t code = 0; code < keycode_map.size(); ++code)
        if (keycode_map[code] != 0)
            n += digits(static_cast<int>(code)) + 1 + digits(keycode_map[code]) + 1;
    return n;
}

// Writes value in decimal at text[at], moving at past it.
template <std::size_t N>
constexpr void put_number(std::array<char, N>& text, std::size_t& at, int value) {
    const std::size_t n = digits(value);
    for (std::size_t i = n; i > 0; --i, value /= 10)
        text[at + i - 1] = static_cast<char>('0' + value % 10);
    at += n;
}

constexpr std::array<char, text_size()> keycodes_text() {
    std::array<char, text_size()> text{};
    std::size_t at = 0;
    for (std::size_t code = 0; code < keycode_map.size(); ++code) {
        if (keycode_map[code] == 0) continue;
        put_number(text, at, static_cast<int>(code));
        text[at++] = ' ';
        put_number(text, at, keycode_map[code]);
        text[at++] = '\n';
    }
    return text;
}

[[gnu::used, gnu::section(".keyjolt_keycodes")]] constexpr std::array<char, text_size()> keycodes =
    keycodes_text();

} // namespace
