// SPDX-License-Identifier: MIT
// libFuzzer target: the frame reader's header check and both copies. The input
// is not the window itself but a description of a header (see read_case): each
// of the four values is a literal or one of the values where faults hide (0, 1,
// 65535, a line of 0, a line a little short of 3 * width, a picture that ends
// at the window's last byte or one byte after it), plus a few pixel bytes. One
// window, with an inaccessible page right after it, serves every input: it
// holds a position-dependent pattern, and only the bytes an input wrote are
// put back afterwards.
//
// Each input is a finding when the reader's verdict disagrees with the window
// arithmetic done here, when a decoded value differs from the one written, or
// when a copy of the picture's first and last rows (in wide rows, their first
// and last columns), or of the last column of a picture of up to STRIP_ROWS
// rows, differs from the byte-by-byte definition or the conversion formula. A
// read past the window faults on the guard page, and a write past a
// destination is caught by the sanitizer.
#include "frame_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t WINDOW = SCALER_WINDOW_SIZE;
constexpr std::int32_t MAX_VALUE = 65535;

// Rows and pixels checked at each end of a picture: at most 2 x ROWS rows of
// 2 x COLS pixels, so that an input costs the same whatever the picture claims.
constexpr std::int32_t ROWS = 2;
constexpr std::int32_t COLS = 48;
// Pictures of at most this many rows are also checked down their last column,
// row by row, so that every row's address is worked out from its real index.
constexpr std::int32_t STRIP_ROWS = 1024;
// Pixel bytes an input may write at the start of the picture.
constexpr std::size_t MAX_PATCH = 3 * 2 * COLS;
// Bytes between plane rows, which the conversion must leave alone.
constexpr std::int32_t PLANE_GAP = 3;
constexpr std::uint8_t UNTOUCHED = 0x5A;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "frame_reader_fuzz: %s\n", what);
    std::abort();
}

// The window's content where no input has written: distinct enough that a
// copy from a shifted address gives other bytes.
std::uint8_t pattern(std::size_t offset) {
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(offset) * 2654435761u) >> 24);
}

std::uint8_t* shared_window() {
    static std::uint8_t* const window = [] {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, static_cast<std::size_t>(WINDOW) + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        auto* w = static_cast<std::uint8_t*>(m);
        if (mprotect(w + WINDOW, page, PROT_NONE) != 0) std::abort();
        for (std::size_t i = 0; i < static_cast<std::size_t>(WINDOW); ++i)
            w[i] = pattern(i);
        return w;
    }();
    return window;
}

// The input, read front to back; zeros once it runs out.
struct cursor {
    std::span<const std::uint8_t> rest;
    std::uint8_t byte() {
        if (rest.empty()) return 0;
        const std::uint8_t b = rest.front();
        rest = rest.subspan(1);
        return b;
    }
    std::int32_t u16() {
        const std::int32_t high = byte();
        return high << 8 | byte();
    }
};

std::int32_t clamp_value(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, MAX_VALUE));
}

std::int64_t picture_end(std::int32_t header, std::int32_t width, std::int32_t height,
                         std::int32_t line) {
    return std::int64_t{header} + std::int64_t{height - 1} * line + 3 * std::int64_t{width};
}

// A kind byte and a 16-bit literal, read as one of eight choices: the literal
// itself (LITERAL), its low byte (LOW_BYTE) or a fixed value.
constexpr std::int32_t LITERAL = -1;
constexpr std::int32_t LOW_BYTE = -2;
using choices = std::array<std::int32_t, 8>;
constexpr choices WIDTHS = {LITERAL, 0, 1, 2, MAX_VALUE, LOW_BYTE, 640, LITERAL};
constexpr choices HEADERS = {LITERAL, 0, 1, 16, MAX_VALUE, LOW_BYTE, 15, LITERAL};
constexpr choices HEIGHTS = {LITERAL, 0, 1, MAX_VALUE, LOW_BYTE, 2, 480, LITERAL};

std::int32_t pick(cursor& in, const choices& table) {
    const std::int32_t choice = table[in.byte() % 8];
    const std::int32_t literal = in.u16();
    return choice == LITERAL ? literal : choice == LOW_BYTE ? literal & 0xFF : choice;
}

// The line, mostly measured from the row's 3 * width bytes.
std::int32_t pick_line(cursor& in, std::int32_t width) {
    const std::uint8_t kind = in.byte();
    const std::int32_t literal = in.u16();
    const std::int32_t row = 3 * width;
    switch (kind % 8) {
    case 1:
        return 0;
    case 2:
        return clamp_value(row);
    case 3:
        return clamp_value(row - 1 - literal % std::max(row, 1)); // shorter than a row
    case 4:
        return clamp_value(row + (literal & 0xFF));
    case 5:
        return MAX_VALUE;
    case 6:
        return 1;
    default:
        return literal;
    }
}

struct header_values {
    std::int32_t header, width, height, line;
};

// The edge choice: solve one value so that the picture ends at target, the
// window's end or a byte or two off it; the header takes up what is left over.
void solve_edge(std::uint8_t edge, header_values& v) {
    constexpr std::int64_t deltas[4] = {0, 1, -1, 2};
    const std::int64_t target = WINDOW + deltas[(edge >> 3) & 3];
    const std::int64_t rows_and_width = picture_end(0, v.width, v.height, v.line);
    switch (edge % 8) {
    case 4:
        if (v.line > 0 && v.width > 0)
            v.height = clamp_value((target - v.header - 3 * std::int64_t{v.width}) / v.line + 1);
        break;
    case 5:
        if (v.height > 1)
            v.line = clamp_value((target - v.header - 3 * std::int64_t{v.width}) / (v.height - 1));
        break;
    case 6:
        if (v.height > 0)
            v.width = clamp_value((target - v.header - std::int64_t{v.height - 1} * v.line) / 3);
        break;
    case 7:
        v.header = clamp_value(target - rows_and_width);
        break;
    default:
        return;
    }
    if (v.width == 0 || v.height == 0) return;
    const std::int64_t short_by = target - picture_end(v.header, v.width, v.height, v.line);
    if (short_by > 0 && v.header + short_by <= MAX_VALUE)
        v.header += static_cast<std::int32_t>(short_by);
}

struct header_case {
    std::array<std::uint8_t, FRAME_HEADER_BYTES> bytes;
    std::int32_t header; // where the input's pixel bytes go
};

// Input layout: marker choice; kind and literal of width, line, header and
// height, in this order (the line may follow the width); the edge choice;
// header bytes 4, 5, 12 to 15; the marker bytes; then pixel bytes for the
// start of the picture.
header_case read_case(cursor& in) {
    const std::uint8_t marker = in.byte();
    header_values v{};
    v.width = pick(in, WIDTHS);
    v.line = pick_line(in, v.width);
    v.header = pick(in, HEADERS);
    v.height = pick(in, HEIGHTS);
    solve_edge(in.byte(), v);

    header_case c{{}, v.header};
    auto put = [&c](std::size_t at, std::int32_t value) {
        c.bytes[at] = static_cast<std::uint8_t>(value >> 8);
        c.bytes[at + 1] = static_cast<std::uint8_t>(value);
    };
    put(2, v.header);
    put(6, v.width);
    put(8, v.height);
    put(10, v.line);
    for (std::size_t at : {4, 5, 12, 13, 14, 15})
        c.bytes[at] = in.byte();
    const std::uint8_t m0 = in.byte();
    const std::uint8_t m1 = in.byte();
    // Mostly valid markers; one input in eight takes them from the input.
    c.bytes[0] = marker % 8 == 7 ? m0 : 0x01;
    c.bytes[1] = marker % 8 == 7 ? m1 : 0x01;
    return c;
}

// Byte ranges of the window an input wrote, to put the pattern back.
struct written {
    std::size_t from;
    std::size_t to;
};

void write_window(std::uint8_t* w, std::size_t at, std::span<const std::uint8_t> bytes,
                  std::vector<written>& log) {
    const std::size_t room = static_cast<std::size_t>(WINDOW) - std::min<std::size_t>(at, WINDOW);
    const std::size_t n = std::min(bytes.size(), room);
    std::memcpy(w + at, bytes.data(), n);
    log.push_back({at, at + n});
}

void restore_window(std::uint8_t* w, const std::vector<written>& log) {
    for (const written& r : log)
        for (std::size_t i = r.from; i < r.to; ++i)
            w[i] = pattern(i);
}

std::uint8_t ycbcr_by_formula(int plane, double r, double g, double b) {
    switch (plane) {
    case 0:
        return static_cast<std::uint8_t>(static_cast<int>(0.504 * g + 0.257 * r + 0.098 * b + 16));
    case 1:
        return static_cast<std::uint8_t>(
            static_cast<int>(-0.291 * g - 0.148 * r + 0.439 * b + 128));
    default:
        return static_cast<std::uint8_t>(static_cast<int>(0.439 * r - 0.368 * g - 0.071 * b + 128));
    }
}

// A stretch of rows or columns: [first, first + count).
struct span_of {
    std::int32_t first;
    std::int32_t count;
};

// The whole extent when it is short, else its two ends of at most limit each.
int ends(std::int32_t extent, std::int32_t limit, span_of (&out)[2]) {
    if (extent <= 2 * limit) {
        out[0] = {0, extent};
        return 1;
    }
    out[0] = {0, limit};
    out[1] = {extent - limit, limit};
    return 2;
}

// Copies rows and columns of the picture (by a handle narrowed to them) and
// holds both copies against the definition read straight from the window.
void check_part(const frame_reader& r, span_of rows, span_of cols) {
    frame_reader part = r;
    part.header = r.header + rows.first * r.line + 3 * cols.first;
    part.width = cols.count;
    part.height = rows.count;
    const auto pixels = static_cast<std::size_t>(cols.count) * static_cast<std::size_t>(rows.count);
    const volatile std::uint8_t* w = r.mapping + r.page_delta;

    std::vector<std::uint8_t> rgb(3 * pixels);
    if (frame_reader_copy_rgb(&part, rgb.data()) != 0) finding("RGB copy did not return 0");
    std::array<std::vector<std::uint8_t>, 3> planes;
    const std::int32_t stride = cols.count + PLANE_GAP;
    for (auto& p : planes)
        p.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows.count),
                 UNTOUCHED);
    if (frame_reader_copy_ycbcr(&part, stride, planes[0].data(), stride, planes[1].data(), stride,
                                planes[2].data()) != 0)
        finding("Y, Cb, Cr copy did not return 0");

    std::size_t out = 0;
    for (std::int32_t y = 0; y < rows.count; ++y) {
        for (std::int32_t x = 0; x < cols.count; ++x) {
            const std::int64_t at = std::int64_t{r.header} + std::int64_t{rows.first + y} * r.line +
                                    3 * std::int64_t{cols.first + x};
            const std::uint8_t px[3] = {w[at], w[at + 1], w[at + 2]};
            for (int c = 0; c < 3; ++c)
                if (rgb[out++] != px[c]) finding("RGB copy differs from the window");
            const std::size_t o = static_cast<std::size_t>(y) * stride + x;
            for (int p = 0; p < 3; ++p)
                if (planes[p][o] != ycbcr_by_formula(p, px[0], px[1], px[2]))
                    finding("Y, Cb, Cr copy differs from the formula");
        }
        for (std::int32_t x = cols.count; x < stride; ++x)
            for (const auto& p : planes)
                if (p[static_cast<std::size_t>(y) * stride + x] != UNTOUCHED)
                    finding("conversion wrote beyond the row's width");
    }
}

void check_empty(const frame_reader& r) {
    std::array<std::uint8_t, 16> dst;
    dst.fill(UNTOUCHED);
    frame_reader_copy_rgb(&r, dst.data());
    frame_reader_copy_ycbcr(&r, 4, dst.data(), 4, dst.data() + 4, 4, dst.data() + 8);
    for (std::uint8_t b : dst)
        if (b != UNTOUCHED) finding("an empty picture was copied");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t* w = shared_window();
    cursor in{{data, size}};
    const header_case c = read_case(in);

    // Pixel bytes first, then the header on top, as a header shorter than 16
    // bytes overlaps the first row.
    static std::vector<written> log;
    log.clear();
    const std::span<const std::uint8_t> patch = in.rest.first(std::min(in.rest.size(), MAX_PATCH));
    write_window(w, static_cast<std::size_t>(c.header), patch, log);
    write_window(w, 0, c.bytes, log);

    // A handle over the shared window, the header read from it byte by byte as
    // the open does.
    std::array<std::uint8_t, FRAME_HEADER_BYTES> h;
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = w[i];
    frame_reader r{};
    r.mapping = w;
    r.window_size = SCALER_WINDOW_SIZE;
    r.fd = -1;
    std::array<char, FRAME_DUMP_LINE_SIZE> dump;
    dump.fill('?');
    const std::int32_t verdict = frame_reader_decode_header(h, dump, &r);
    if (dump[FRAME_DUMP_LINE_SIZE - 2] != '\n' || dump[FRAME_DUMP_LINE_SIZE - 1] != '\0')
        finding("dump line of the wrong length");

    const auto value = [&h](std::size_t at) { return std::int32_t{h[at]} << 8 | h[at + 1]; };
    const std::int32_t header = value(2), width = value(6), height = value(8), line = value(10);
    const bool marked = h[0] == 0x01 && h[1] == 0x01;
    const bool empty = width == 0 || height == 0;
    const bool inside = empty || picture_end(header, width, height, line) <= WINDOW;
    const std::int32_t expected = !marked  ? FRAME_HEADER_BAD_MARKER
                                  : inside ? FRAME_HEADER_ACCEPTED
                                           : FRAME_HEADER_PAST_WINDOW;
    if (verdict != expected) finding("header verdict disagrees with the window");
    if (marked && (r.header != header || r.width != width || r.height != height || r.line != line))
        finding("decoded values differ from the header");

    if (verdict == FRAME_HEADER_ACCEPTED) {
        if (empty) {
            check_empty(r);
        } else {
            span_of rows[2], cols[2];
            const int nr = ends(r.height, ROWS, rows);
            const int nc = ends(r.width, COLS, cols);
            for (int i = 0; i < nr; ++i)
                for (int j = 0; j < nc; ++j)
                    check_part(r, rows[i], cols[j]);
            if (r.height > 2 * ROWS && r.height <= STRIP_ROWS)
                check_part(r, {0, r.height}, {r.width - 1, 1});
        }
    }
    restore_window(w, log);
    return 0;
}
