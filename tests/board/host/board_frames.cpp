// SPDX-License-Identifier: MIT
// Host-side frame tool of the emulated board: writes window images (frame header
// followed by the picture rows) for the board to show, and checks a PNG that came
// back from the board against the window image it was taken from.
//
//   board_frames pattern OUT WIDTH HEIGHT LINE HEADER [M0 M1]
//       synthetic picture; row gaps and the header's tail hold filler bytes that a
//       reader must skip; M0 M1 replace the two marker bytes (default 01 01)
//   board_frames picture IN.png OUT LINE
//       a PNG turned into the window's RGB layout, header length 16
//   board_frames noise OUT WIDTH HEIGHT
//       pseudo-random pixels (the same every run), which deflate cannot shrink,
//       in rows of 3 * WIDTH bytes behind a 16-byte header
//   board_frames check WINDOW PNG
//       decodes PNG and compares it with the picture that WINDOW's header
//       describes; prints one line, exit status 0 when they are identical
//
// Window images are the bytes from the header's first byte on; what lies past the
// file's end reads as 0, as the board's loader leaves the rest of the window.
#include <lodepng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t WINDOW_SIZE = 0x600000;
constexpr std::size_t HEADER_MIN = 16;

struct geometry {
    unsigned header;
    unsigned width;
    unsigned height;
    unsigned line;
};

void put_be16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

unsigned get_be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (static_cast<unsigned>(b[at]) << 8) | b[at + 1];
}

// Byte offset one past the last picture byte, counted from the header's start.
std::size_t picture_end(const geometry& g) {
    if (g.width == 0 || g.height == 0) return g.header;
    return g.header + static_cast<std::size_t>(g.height - 1) * g.line + 3u * g.width;
}

// Header with the given geometry; bytes 4-5 and 12-15 carry values the reader
// must ignore.
std::vector<std::uint8_t> make_header(const geometry& g, unsigned m0, unsigned m1) {
    // A picture that reaches past the window is kept only up to the window's end.
    std::size_t size = picture_end(g) < HEADER_MIN ? HEADER_MIN : picture_end(g);
    std::vector<std::uint8_t> b(size < WINDOW_SIZE ? size : WINDOW_SIZE, 0);
    b[0] = static_cast<std::uint8_t>(m0);
    b[1] = static_cast<std::uint8_t>(m1);
    put_be16(b, 2, g.header);
    put_be16(b, 4, 0xA55A);
    put_be16(b, 6, g.width);
    put_be16(b, 8, g.height);
    put_be16(b, 10, g.line);
    b[12] = 0xC0;
    b[13] = 0xFF;
    b[14] = 0xEE;
    b[15] = 0x42;
    for (std::size_t i = HEADER_MIN; i < g.header && i < b.size(); ++i)
        b[i] = 0xDD;
    return b;
}

bool write_file(const char* path, const std::vector<std::uint8_t>& b) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return false;
    }
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "%s: write failed\n", path);
    return ok;
}

bool read_file(const char* path, std::vector<std::uint8_t>& b) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return false;
    }
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + got);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool parse_uint(const char* text, unsigned max, unsigned& out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    if (!*text || *end || v > max) {
        std::fprintf(stderr, "bad number: %s\n", text);
        return false;
    }
    out = static_cast<unsigned>(v);
    return true;
}

bool fits(const geometry& g) {
    if (g.header < HEADER_MIN || (g.height > 1 && g.line < 3 * g.width)) {
        std::fprintf(stderr, "header shorter than 16 bytes or rows overlap\n");
        return false;
    }
    return true;
}

int cmd_pattern(int argc, char** argv) {
    geometry g{};
    unsigned m0 = 1, m1 = 1;
    if (argc != 7 && argc != 9) return 2;
    if (!parse_uint(argv[3], 65535, g.width) || !parse_uint(argv[4], 65535, g.height) ||
        !parse_uint(argv[5], 65535, g.line) || !parse_uint(argv[6], 65535, g.header))
        return 2;
    if (argc == 9 && (!parse_uint(argv[7], 255, m0) || !parse_uint(argv[8], 255, m1))) return 2;
    if (!fits(g)) return 2;
    std::vector<std::uint8_t> b = make_header(g, m0, m1);
    for (unsigned y = 0; y < g.height; ++y) {
        std::size_t row = g.header + static_cast<std::size_t>(y) * g.line;
        if (row >= b.size()) break;
        for (std::size_t i = row + 3u * g.width; i < row + g.line && i < b.size(); ++i)
            b[i] = 0xEE;
        for (unsigned x = 0; x < g.width; ++x) {
            std::size_t at = row + 3u * x;
            if (at + 3 > b.size()) break;
            // Row, column, stride and byte-order mistakes all change some byte.
            b[at] = static_cast<std::uint8_t>(x * 7 + y);
            b[at + 1] = static_cast<std::uint8_t>(y * 5 + x * 3);
            b[at + 2] = static_cast<std::uint8_t>(x ^ y);
        }
    }
    return write_file(argv[2], b) ? 0 : 1;
}

int cmd_noise(int argc, char** argv) {
    geometry g{HEADER_MIN, 0, 0, 0};
    if (argc != 5 || !parse_uint(argv[3], 65535, g.width) || !parse_uint(argv[4], 65535, g.height))
        return 2;
    g.line = 3 * g.width;
    if (picture_end(g) > WINDOW_SIZE) {
        std::fprintf(stderr, "%ux%u does not fit the window\n", g.width, g.height);
        return 2;
    }
    std::vector<std::uint8_t> b = make_header(g, 1, 1);
    std::uint32_t state = 0x9E3779B9u; // xorshift32, fixed seed
    for (std::size_t i = g.header; i < b.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return write_file(argv[2], b) ? 0 : 1;
}

int cmd_picture(int argc, char** argv) {
    if (argc != 5) return 2;
    unsigned char* rgb = nullptr;
    unsigned w = 0, h = 0;
    unsigned err = lodepng_decode24_file(&rgb, &w, &h, argv[2]);
    if (err) {
        std::fprintf(stderr, "%s: %s\n", argv[2], lodepng_error_text(err));
        return 1;
    }
    geometry g{static_cast<unsigned>(HEADER_MIN), w, h, 0};
    bool ok = parse_uint(argv[4], 65535, g.line) && w <= 65535 && h <= 65535 && fits(g) &&
              picture_end(g) <= WINDOW_SIZE;
    if (ok) {
        std::vector<std::uint8_t> b = make_header(g, 1, 1);
        for (unsigned y = 0; y < h; ++y) {
            std::size_t row = g.header + static_cast<std::size_t>(y) * g.line;
            std::memcpy(&b[row], rgb + static_cast<std::size_t>(y) * w * 3, 3u * w);
            for (std::size_t i = row + 3u * w; i < row + g.line && i < b.size(); ++i)
                b[i] = 0xEE;
        }
        ok = write_file(argv[3], b);
        if (ok) std::printf("%ux%u line %u\n", w, h, g.line);
    } else {
        std::fprintf(stderr, "%s does not fit the window\n", argv[2]);
    }
    std::free(rgb);
    return ok ? 0 : 1;
}

int cmd_check(int argc, char** argv) {
    if (argc != 4) return 2;
    std::vector<std::uint8_t> win;
    if (!read_file(argv[2], win)) return 1;
    if (win.size() < HEADER_MIN || win.size() > WINDOW_SIZE) {
        std::fprintf(stderr, "%s: not a window image\n", argv[2]);
        return 1;
    }
    geometry g{get_be16(win, 2), get_be16(win, 6), get_be16(win, 8), get_be16(win, 10)};
    if (picture_end(g) > WINDOW_SIZE) {
        std::fprintf(stderr, "%s: picture reaches past the window\n", argv[2]);
        return 1;
    }
    win.resize(WINDOW_SIZE, 0);
    unsigned char* rgb = nullptr;
    unsigned w = 0, h = 0;
    unsigned err = lodepng_decode24_file(&rgb, &w, &h, argv[3]);
    if (err) {
        std::printf("%s: does not decode: %s\n", argv[3], lodepng_error_text(err));
        return 1;
    }
    int rc = 0;
    if (w != g.width || h != g.height) {
        std::printf("%s: %ux%u, window holds %ux%u\n", argv[3], w, h, g.width, g.height);
        rc = 1;
    }
    for (unsigned y = 0; rc == 0 && y < h; ++y) {
        const std::uint8_t* want = &win[g.header + static_cast<std::size_t>(y) * g.line];
        const unsigned char* got = rgb + static_cast<std::size_t>(y) * w * 3;
        for (unsigned i = 0; i < 3u * w; ++i) {
            if (want[i] != got[i]) {
                std::printf("%s: pixel (%u, %u) byte %u is %u, window has %u\n", argv[3], i / 3, y,
                            i % 3, got[i], want[i]);
                rc = 1;
                break;
            }
        }
    }
    if (rc == 0) std::printf("%s: %ux%u, identical to the window's picture\n", argv[3], w, h);
    std::free(rgb);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    std::string_view cmd = argc > 1 ? argv[1] : "";
    int rc = 2;
    if (cmd == "pattern")
        rc = cmd_pattern(argc, argv);
    else if (cmd == "picture")
        rc = cmd_picture(argc, argv);
    else if (cmd == "noise")
        rc = cmd_noise(argc, argv);
    else if (cmd == "check")
        rc = cmd_check(argc, argv);
    if (rc == 2)
        std::fprintf(stderr, "usage: board_frames pattern OUT W H LINE HEADER [M0 M1]\n"
                             "       board_frames picture IN.png OUT LINE\n"
                             "       board_frames noise OUT W H\n"
                             "       board_frames check WINDOW PNG\n");
    return rc;
}
