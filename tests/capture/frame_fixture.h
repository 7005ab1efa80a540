// SPDX-License-Identifier: MIT
// Fixtures for the capture tests: frame windows laid out as the scaler leaves
// them, written into sparse files laid out like physical memory (the window at
// offset SCALER_BASE). Temporary directories come from tests/common.
#pragma once

#include "temp_dir.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The four values a header carries, and the bytes it does not decode.
struct frame_layout {
    int header;
    int width;
    int height;
    int line;
    std::array<std::uint8_t, 2> marker = {0x01, 0x01};
    std::array<std::uint8_t, 2> bytes_4_5 = {0, 0};
    std::array<std::uint8_t, 4> bytes_12_15 = {0, 0, 0, 0};
};

// Filler for the bytes between rows; the pictures below never use it, so a
// copy that reads padding shows up.
inline constexpr std::uint8_t PAD = 0xA5;

// Header bytes 0 to 15 of the layout.
std::array<std::uint8_t, 16> header_bytes(const frame_layout& f);

// The lines the reader writes for the layout's header: the dump line (by the
// reader's own formatter) and the Image line.
std::string dump_line(const frame_layout& f);
std::string image_line(const frame_layout& f);

// Packed RGB pictures (3 * width * height bytes), pixels never equal to PAD.
std::vector<std::uint8_t> colourful_picture(int width, int height);   // many colours
std::vector<std::uint8_t> grey_picture(int width, int height);        // R = G = B
std::vector<std::uint8_t> few_colours_picture(int width, int height); // at most 8 colours

// The window's first bytes: the header, then each row of the picture at
// header + y * line, PAD in between. picture holds 3 * width * height bytes.
std::vector<std::uint8_t> window_bytes(const frame_layout& f,
                                       std::span<const std::uint8_t> picture);

// The RGB copy worked out the plain way: each pixel's three bytes taken one by
// one from header + y * line + 3 * x, rows packed one after another. The
// reader's word-wise copy must give exactly these bytes.
std::vector<std::uint8_t> rgb_by_definition(const frame_layout& f,
                                            std::span<const std::uint8_t> window);

// Writes a sparse file SCALER_BASE + SCALER_WINDOW_SIZE bytes long with window
// at offset SCALER_BASE. Returns false when any step fails.
bool write_memory_file(const std::string& path, std::span<const std::uint8_t> window);

// Whole content of a file, or an empty result with ok false.
struct file_content {
    bool ok = false;
    std::string bytes;
};
file_content read_file(const std::string& path);
// The same for a name relative to dir (names longer than the system's path limit
// once joined).
file_content read_file_in(const std::string& dir, const std::string& name);
bool write_file(const std::string& path, const std::string& bytes);
