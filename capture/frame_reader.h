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
// A frame_reader handle owns the descriptor of the physical-memory device and
// the read-only mapping of the window. frame_reader_open creates it, the caller
// owns it and gives it back with frame_reader_close. The header values are
// decoded once at the open; the copies read the live window each time, one byte
// or one naturally aligned word per load (the window is uncached device memory
// on the board), and never read outside the picture's rows.
//
// Messages go to standard error; the reader never ends the process.
#pragma once

#include <cstdint>
#include <memory>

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

// Maps the window of "/dev/mem" read-only, writes the dump line of header bytes
// 0 to 15, checks the markers, decodes the four values and writes the "Image:"
// line. Returns the new handle, or nullptr after writing why and releasing all
// it had acquired:
//   "problem MAP_FAILED\n"  the device cannot be opened or the window mapped
//                           (no dump line is written);
//   "problem\n"             a marker byte is not 0x01;
//   a "problem: ..." line   width and height are at least 1 and the picture
//                           would reach past the window: header + (height - 1)
//                           * line + 3 * width > SCALER_WINDOW_SIZE.
frame_reader* frame_reader_open();

// frame_reader_open on another device or file laid out like physical memory;
// frame_reader_open is this with SCALER_DEVICE.
frame_reader* frame_reader_open_device(const char* device);

// The second half of the open: dumps, checks and decodes the header of a window
// that the caller has mapped (window_size + page_delta bytes at mapping, the
// header at mapping + page_delta) from descriptor fd. Takes ownership of both
// at once: the handle returned owns them, and on refusal they are unmapped and
// closed before nullptr is returned. fd may be -1 when there is none.
frame_reader* frame_reader_adopt(int fd, const volatile std::uint8_t* mapping,
                                 std::int32_t page_delta);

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
