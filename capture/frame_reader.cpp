// SPDX-License-Identifier: MIT
#include "frame_reader.h"

#include "owners.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(SCALER_BASE % 4096 == 0 && SCALER_WINDOW_SIZE % 4096 == 0);

namespace {

std::int32_t big_endian_16(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0]) << 8 | static_cast<std::int32_t>(p[1]);
}

// The widest load that is a single bus access on this machine.
using word = std::uintptr_t;
constexpr std::uintptr_t WORD_BYTES = sizeof(word);

// Copies n window bytes to dst: single bytes up to the first word boundary,
// then naturally aligned words, then the remaining bytes. The volatile source
// keeps the compiler from widening, merging or reordering the loads, and no
// byte outside [src, src + n) is read.
void copy_window_bytes(const volatile std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    while (n != 0 && reinterpret_cast<std::uintptr_t>(src) % WORD_BYTES != 0) {
        *dst++ = *src++;
        --n;
    }
    const volatile word* words = reinterpret_cast<const volatile word*>(src);
    // Unrolled by four to cut loop overhead; each load is still one aligned word.
    for (; n >= 4 * WORD_BYTES; n -= 4 * WORD_BYTES) {
        for (std::uintptr_t i = 0; i < 4; ++i) {
            const word w = words[i];
            std::memcpy(dst + (i * WORD_BYTES), &w, WORD_BYTES);
        }
        words += 4;
        dst += 4 * WORD_BYTES;
    }
    for (; n >= WORD_BYTES; n -= WORD_BYTES) {
        const word w = *words++;
        std::memcpy(dst, &w, WORD_BYTES); // destination is ordinary memory
        dst += WORD_BYTES;
    }
    src = reinterpret_cast<const volatile std::uint8_t*>(words);
    while (n != 0) {
        *dst++ = *src++;
        --n;
    }
}

// Start of row y of the picture in the mapping.
const volatile std::uint8_t* row_start(const frame_reader* r, std::int32_t y) {
    return r->mapping + r->page_delta + r->header +
           (static_cast<std::size_t>(y) * static_cast<std::size_t>(r->line));
}

bool picture_is_empty(const frame_reader* r) {
    return r->width <= 0 || r->height <= 0;
}

} // namespace

frame_reader_offset frame_reader_offsets(long page_size) {
    if (page_size <= 0) return {SCALER_BASE, 0};
    const std::uint64_t in_page = static_cast<std::uint64_t>(page_size) - 1;
    return {SCALER_BASE & ~in_page, static_cast<std::int32_t>(SCALER_BASE & in_page)};
}

// " 1:", a space and two digits a byte, two more spaces at each of the three
// gaps between groups, "\n", NUL.
static_assert(FRAME_DUMP_LINE_SIZE == 3 + 3 * FRAME_HEADER_BYTES + 6 + 1 + 1);

std::int32_t frame_reader_decode_header(std::span<const std::uint8_t, FRAME_HEADER_BYTES> bytes,
                                        std::span<char, FRAME_DUMP_LINE_SIZE> dump_line,
                                        frame_reader* reader) {
    std::snprintf(dump_line.data(), dump_line.size(),
                  " 1: %02X %02X %02X %02X   %02X %02X %02X %02X   %02X %02X %02X %02X   "
                  "%02X %02X %02X %02X\n",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                  bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                  bytes[15]);
    if (bytes[0] != 0x01 || bytes[1] != 0x01) return FRAME_HEADER_BAD_MARKER;

    reader->header = big_endian_16(&bytes[2]);
    reader->width = big_endian_16(&bytes[6]);
    reader->height = big_endian_16(&bytes[8]);
    reader->line = big_endian_16(&bytes[10]);
    if (picture_is_empty(reader)) return FRAME_HEADER_ACCEPTED;
    const std::int64_t end = std::int64_t{reader->header} +
                             (std::int64_t{reader->height - 1} * reader->line) +
                             (3 * std::int64_t{reader->width});
    return end > SCALER_WINDOW_SIZE ? FRAME_HEADER_PAST_WINDOW : FRAME_HEADER_ACCEPTED;
}

frame_reader* frame_reader_open() {
    return frame_reader_open_device(SCALER_DEVICE);
}

frame_reader* frame_reader_open_device(const char* device) {
    heap_ptr<frame_reader> handle(static_cast<frame_reader*>(std::calloc(1, sizeof(frame_reader))));
    if (handle == nullptr) {
        std::fputs("problem: no memory for the frame reader\n", stderr);
        return nullptr;
    }
    const frame_reader_offset where = frame_reader_offsets(sysconf(_SC_PAGESIZE));
    const std::size_t length =
        static_cast<std::size_t>(SCALER_WINDOW_SIZE) + static_cast<std::size_t>(where.page_delta);
    unique_fd fd(open(device, O_RDONLY));
    // A failed open leaves fd at -1, and mapping that fails just the same.
    void* start = mmap64(nullptr, length, PROT_READ, MAP_SHARED, fd.get(),
                         static_cast<off64_t>(where.offset));
    if (start == MAP_FAILED) {
        std::fputs("problem MAP_FAILED\n", stderr);
        return nullptr;
    }

    // The handle takes the mapping and the descriptor: from here a refusal
    // closes it, which unmaps, closes and frees in this order.
    handle->mapping = static_cast<const volatile std::uint8_t*>(start);
    handle->window_size = SCALER_WINDOW_SIZE;
    handle->page_delta = where.page_delta;
    handle->fd = fd.release();
    frame_reader_ptr reader(handle.release());

    // Read the header once, byte by byte; the dump and the decoded values agree.
    std::array<std::uint8_t, FRAME_HEADER_BYTES> h{};
    const volatile std::uint8_t* first = reader->mapping + reader->page_delta;
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = first[i];
    std::array<char, FRAME_DUMP_LINE_SIZE> dump_line{};
    const std::int32_t verdict = frame_reader_decode_header(h, dump_line, reader.get());
    std::fputs(dump_line.data(), stderr);
    if (verdict == FRAME_HEADER_BAD_MARKER) {
        std::fputs("problem\n", stderr);
        return nullptr;
    }
    std::fprintf(stderr, "Image: Width=%i Height=%i  Line=%i  Header=%i\n", reader->width,
                 reader->height, reader->line, reader->header);
    if (verdict == FRAME_HEADER_PAST_WINDOW) {
        std::fputs("problem: the picture reaches past the end of the scaler window\n", stderr);
        return nullptr;
    }
    return reader.release();
}

std::int32_t frame_reader_copy_rgb(const frame_reader* reader, std::uint8_t* dst) {
    if (picture_is_empty(reader)) return 0;
    // Locals, so that the stores into dst need not reload the handle.
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(reader->width);
    const auto line = static_cast<std::size_t>(reader->line);
    const std::int32_t height = reader->height;
    const volatile std::uint8_t* src = row_start(reader, 0);
    for (std::int32_t y = 0; y < height; ++y, src += line, dst += row_bytes)
        copy_window_bytes(src, dst, row_bytes);
    return 0;
}

std::int32_t frame_reader_copy_ycbcr(const frame_reader* reader, std::int32_t y_stride,
                                     std::uint8_t* y_plane, std::int32_t cb_stride,
                                     std::uint8_t* cb_plane, std::int32_t cr_stride,
                                     std::uint8_t* cr_plane) {
    if (picture_is_empty(reader)) return 0;
    for (std::int32_t y = 0; y < reader->height; ++y) {
        const volatile std::uint8_t* px = row_start(reader, y);
        std::uint8_t* yr = y_plane + (std::ptrdiff_t{y} * y_stride);
        std::uint8_t* cbr = cb_plane + (std::ptrdiff_t{y} * cb_stride);
        std::uint8_t* crr = cr_plane + (std::ptrdiff_t{y} * cr_stride);
        for (std::int32_t x = 0; x < reader->width; ++x, px += 3) {
            const double r = px[0];
            const double g = px[1];
            const double b = px[2];
            // Summed left to right as written; this file is built without
            // contraction into fused multiply-adds.
            yr[x] = static_cast<std::uint8_t>(
                static_cast<int>((0.504 * g) + (0.257 * r) + (0.098 * b) + 16));
            cbr[x] = static_cast<std::uint8_t>(
                static_cast<int>((-0.291 * g) - (0.148 * r) + (0.439 * b) + 128));
            crr[x] = static_cast<std::uint8_t>(
                static_cast<int>((0.439 * r) - (0.368 * g) - (0.071 * b) + 128));
        }
    }
    return 0;
}

void frame_reader_close(frame_reader* reader) {
    if (reader == nullptr) return;
    munmap(const_cast<std::uint8_t*>(reader->mapping),
           static_cast<std::size_t>(reader->window_size) +
               static_cast<std::size_t>(reader->page_delta));
    if (reader->fd >= 0) close(reader->fd);
    std::free(reader);
}
