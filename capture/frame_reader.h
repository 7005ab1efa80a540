// SPDX-License-Identifier: MIT
// The scaler frame reader: the picture that the board's video scaler is showing.
//
// The scaler keeps its current frame in a fixed window of physical memory,
// SCALER_WINDOW_SIZE bytes from SCALER_BASE on, behind a small header:
//
//   offset  size  meaning
//   0       1     0x01 (marker)
//   1       1     0x01 (marker)
//   2       2     header: the picture begins this many bytes after byte 0
//   4       2     not read
//   6       2     width: pixels per row
//   8       2     height: number of rows
//   10      2     line: bytes from the start of one row to the start of the next
//   12      4     not read; shown in the dump line only
//
// Two-byte values are unsigned big-endian. Row y of the picture begins at
// header + y * line, pixel x of it 3 * x bytes further on: red, green, blue.
// Bytes of a row beyond 3 * width are never read.
//
// For example, the header bytes
//
//   01 01 00 10 00 00 02 80 01 E0 07 80 3C 00 00 FF
//
// are written as the dump line and the Image line
//
//   " 1: 01 01 00 10   00 00 02 80   01 E0 07 80   3C 00 00 FF\n"
//   "Image: Width=640 Height=480  Line=1920  Header=16\n"
//
// A frame_reader handle owns the descriptor of the physical-memory device and
// the read-only mapping of the window. frame_reader_open creates it, the caller
// owns it and gives it back with frame_reader_close. The header values are
// decoded once at the open; the copies read the live window each time, one byte
// or one naturally aligned word per load (the window is uncached device memory
// on the board), and never read outside the picture's rows.
//
// Messages go to standard error; the reader never ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

inline constexpr std::uint32_t SCALER_BASE = 0x20000000;
inline constexpr std::int32_t SCALER_WINDOW_SIZE = 0x600000;

// The physical-memory device the window is mapped from.
inline constexpr const char SCALER_DEVICE[] = "/dev/mem";

struct frame_reader {
    std::int32_t header;                  // header length: picture offset from byte 0
    std::int32_t width;                   // pixels per row
    std::int32_t height;                  // rows
    std::int32_t line;                    // bytes from row start to row start
    const volatile std::uint8_t* mapping; // first byte of the mapped region (page boundary)
    std::int32_t window_size;             // SCALER_WINDOW_SIZE
    std::int32_t page_delta;              // distance of SCALER_BASE from mapping
    std::int32_t fd;                      // descriptor of the open device
};

// Where the window is mapped from for a given page size: the page-aligned file
// offset at or below SCALER_BASE and the distance of SCALER_BASE from it. A page
// size of 0 (or less) maps from SCALER_BASE itself with a delta of 0.
struct frame_reader_offset {
    std::uint64_t offset;
    std::int32_t page_delta;
};
frame_reader_offset frame_reader_offsets(long page_size);

// The header's first bytes, as dumped, and the room the dump line takes with
// its terminating NUL.
inline constexpr std::size_t FRAME_HEADER_BYTES = 16;
inline constexpr std::size_t FRAME_DUMP_LINE_SIZE = 59;

// Results of frame_reader_decode_header.
inline constexpr std::int32_t FRAME_HEADER_ACCEPTED = 0;
inline constexpr std::int32_t FRAME_HEADER_BAD_MARKER = 1;  // byte 0 or 1 is not 0x01
inline constexpr std::int32_t FRAME_HEADER_PAST_WINDOW = 2; // the picture leaves the window

// Decodes and checks header bytes 0 to 15; no I/O, no allocation. Always writes
// the dump line NUL-terminated into dump_line: " 1:", then each byte as a space
// and two upper-case hexadecimal digits, two more spaces between groups of
// four, then "\n" (as in the example above). On a bad marker the handle is not
// touched. Otherwise it stores header, width, height and line in the handle
// (nothing else) and checks the window: with width and height at least 1,
// header + (height - 1) * line + 3 * width must be at most SCALER_WINDOW_SIZE.
// An empty picture is always inside. A caller may build a handle over memory of
// its own this way (mapping, window_size and page_delta set by it, fd -1); it
// releases that memory itself, not with frame_reader_close.
std::int32_t frame_reader_decode_header(std::span<const std::uint8_t, FRAME_HEADER_BYTES> bytes,
                                        std::span<char, FRAME_DUMP_LINE_SIZE> dump_line,
                                        frame_reader* reader);

// Maps the window of "/dev/mem" read-only, reads header bytes 0 to 15 once and
// decodes them with frame_reader_decode_header, writing the dump line and then
// the "Image:" line. Returns the new handle, or nullptr after writing why and
// releasing what it had acquired (mapping, descriptor, handle, in this order):
//   "problem: no memory for the frame reader\n"
//                           the handle cannot be allocated (nothing else is
//                           tried);
//   "problem MAP_FAILED\n"  the device cannot be opened or the window mapped
//                           (no dump line is written);
//   "problem\n"             a marker byte is not 0x01 (after the dump line;
//                           no Image line);
//   "problem: the picture reaches past the end of the scaler window\n"
//                           the picture leaves the window (after the Image
//                           line).
frame_reader* frame_reader_open();

// frame_reader_open on another device or file laid out like physical memory;
// frame_reader_open is this with SCALER_DEVICE.
frame_reader* frame_reader_open_device(const char* device);

// Copies the picture as packed RGB, top row first, each row of exactly
// 3 * width bytes right after the one before, into dst (at least width *
// height * 3 bytes). Nothing is copied when width or height is 0. Returns 0.
std::int32_t frame_reader_copy_rgb(const frame_reader* reader, std::uint8_t* dst);

// Converts the picture to full-resolution Y, Cb, Cr planes (ITU-R BT.601,
// studio range; each value computed in double and truncated). Pixel x of row y
// goes to plane + y * stride + x of each plane; bytes of a plane row beyond
// width are not touched. Returns 0.
std::int32_t frame_reader_copy_ycbcr(const frame_reader* reader, std::int32_t y_stride,
                                     std::uint8_t* y_plane, std::int32_t cb_stride,
                                     std::uint8_t* cb_plane, std::int32_t cr_stride,
                                     std::uint8_t* cr_plane);

// Unmaps the window, closes the descriptor and releases the handle, in this
// order. The handle is gone afterwards.
void frame_reader_close(frame_reader* reader);

// An open handle, closed with frame_reader_close when the owner goes.
struct frame_reader_closer {
    void operator()(frame_reader* reader) const { frame_reader_close(reader); }
};
using frame_reader_ptr = std::unique_ptr<frame_reader, frame_reader_closer>;
