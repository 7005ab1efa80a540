// SPDX-License-Identifier: MIT
#include "frame_fixture.h"

#include "frame_reader.h"
#include "owners.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Turns a frame_layout and a picture into the bytes of a frame window, and writes and reads the
// files that hold them. The pictures come from one helper that keeps PAD out of their pixels;
// window_bytes places their rows and lays the header on top, and write_memory_file puts the result
// at SCALER_BASE. rgb_by_definition indexes that window plainly, giving the bytes a reader's copy
// is compared with. Header values take two bytes, high byte first: 640 becomes 02 80.
std::array<std::uint8_t, 16> header_bytes(const frame_layout& f) {
    auto be = [](int v, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
    };
    std::array<std::uint8_t, 16> h{};
    h[0] = f.marker[0];
    h[1] = f.marker[1];
    be(f.header, &h[2]);
    h[4] = f.bytes_4_5[0];
    h[5] = f.bytes_4_5[1];
    be(f.width, &h[6]);
    be(f.height, &h[8]);
    be(f.line, &h[10]);
    for (int i = 0; i < 4; ++i)
        h[12 + i] = f.bytes_12_15[i];
    return h;
}

// The decoder's result is ignored, so a layout whose header is refused gets its line too; the
// decoded values are dropped.
std::string dump_line(const frame_layout& f) {
    frame_reader values{};
    std::array<char, FRAME_DUMP_LINE_SIZE> line{};
    frame_reader_decode_header(header_bytes(f), line, &values);
    return line.data();
}

std::string image_line(const frame_layout& f) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Image: Width=%i Height=%i  Line=%i  Header=%i\n", f.width,
                  f.height, f.line, f.header);
    return buf;
}

namespace {

// Keeps the low eight bits, then moves 0xA5 to 0xA6. Equal channels stay equal, so greys remain
// grey.
std::uint8_t not_pad(unsigned v) {
    const auto b = static_cast<std::uint8_t>(v);
    return b == PAD ? static_cast<std::uint8_t>(PAD + 1) : b;
}

template <typename F> std::vector<std::uint8_t> picture(int width, int height, F pixel) {
    std::vector<std::uint8_t> p;
    p.reserve(static_cast<std::size_t>(3 * width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                p.push_back(not_pad(pixel(x, y, c)));
    return p;
}

} // namespace

std::vector<std::uint8_t> colourful_picture(int width, int height) {
    // A multiplicative hash per pixel: nearly every pixel its own colour.
    return picture(width, height, [](int x, int y, int c) {
        const std::uint32_t v =
            (static_cast<std::uint32_t>(y) * 65599u + static_cast<std::uint32_t>(x)) * 2654435761u;
        // Channels take bits 4-11, 12-19 and 20-27 of the hash; not_pad drops the bits above.
        return static_cast<unsigned>(v >> (8 * c + 4));
    });
}

std::vector<std::uint8_t> grey_picture(int width, int height) {
    return picture(width, height,
                   [](int x, int y, int) { return static_cast<unsigned>(x * 3 + y * 5); });
}

std::vector<std::uint8_t> few_colours_picture(int width, int height) {
    static constexpr std::uint8_t palette[8][3] = {{0, 0, 0},      {255, 0, 0},    {0, 255, 0},
                                                   {0, 0, 255},    {255, 255, 0},  {12, 34, 56},
                                                   {200, 100, 50}, {255, 255, 255}};
    // Colours run three pixels wide and shift by one entry per row: row 0 starts black, row 1 red.
    // No palette byte equals PAD, so not_pad adds no ninth colour.
    return picture(width, height,
                   [](int x, int y, int c) { return unsigned{palette[(x / 3 + y) % 8][c]}; });
}

std::vector<std::uint8_t> window_bytes(const frame_layout& f, std::span<const std::uint8_t> pic) {
    const std::size_t row = 3 * static_cast<std::size_t>(f.width);
    std::size_t end = 16;
    if (f.width > 0 && f.height > 0)
        end = std::max(end, static_cast<std::size_t>(f.header) +
                                static_cast<std::size_t>(f.height - 1) * f.line + row);
    std::vector<std::uint8_t> w(end, PAD);
    // Rows first, then the header on top, as a header length under 16 overlaps them.
    // A picture of fewer rows (as for a line of 0, where rows coincide) fills only those.
    const std::size_t rows = row == 0 ? 0 : std::min<std::size_t>(f.height, pic.size() / row);
    // Where line is shorter than a row, each later row overwrites the tail of the one before.
    for (std::size_t y = 0; y < rows; ++y)
        std::copy_n(pic.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                    w.begin() + f.header + static_cast<std::ptrdiff_t>(y * f.line));
    const auto h = header_bytes(f);
    std::copy(h.begin(), h.end(), w.begin());
    return w;
}

// Reads the window and not the picture, so overlapping rows and a header lying over pixels come
// out as memory holds them. The window must reach the last row's end, as no index is checked.
std::vector<std::uint8_t> rgb_by_definition(const frame_layout& f,
                                            std::span<const std::uint8_t> window) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.push_back(window[static_cast<std::size_t>(f.header) +
                                     static_cast<std::size_t>(y) * f.line + 3 * x + c]);
    return out;
}

bool write_memory_file(const std::string& path, std::span<const std::uint8_t> window) {
    unique_fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    // Extending the file leaves a hole that reads as zeros, so only the window's bytes need
    // writing.
    bool ok = ftruncate(fd.get(), off_t{SCALER_BASE} + SCALER_WINDOW_SIZE) == 0;
    std::size_t done = 0;
    while (ok && done < window.size()) {
        // pwrite may take fewer bytes than asked; the next round resumes at done. A result of 0 or
        // -1 ends the loop as a failure.
        const ssize_t n = pwrite(fd.get(), window.data() + done, window.size() - done,
                                 static_cast<off_t>(SCALER_BASE + done));
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The close's result counts for a file written: taken from the owner.
    return close(fd.release()) == 0 && ok;
}

file_content read_file(const std::string& path) {
    return read_file_in(".", path);
}

file_content read_file_in(const std::string& dir, const std::string& name) {
    file_content c;
    // Opening the directory first keeps each path passed to the system short. An absolute name
    // ignores dfd, which lets read_file take /proc paths.
    const unique_fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() < 0) return c;
    const unique_fd fd(openat(dfd.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return c;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) > 0)
        c.bytes.append(buf, static_cast<std::size_t>(n));
    // Only end of file gives 0; after a read error ok stays false, while bytes keeps what came
    // before it.
    c.ok = n == 0;
    return c;
}

bool write_file(const std::string& path, const std::string& bytes) {
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    // One write must take everything; a short count is a failure.
    const bool ok =
        write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd.release()) == 0 && ok;
}
