// The capture's PNG encoding, with the failures that LodePNG passes over made
// errors, and a check that the encoded block is a whole PNG before any of it
// is written.
//
// LodePNG's deflate goes on after a failed reallocation in its bit writer: it
// returns 0 with a stream that is cut short or wrong, and it may count more
// bytes than its block holds, which the library's zlib wrapper then copies
// from past the block's end (a crash). png_check_encode runs the library's
// encoder with its default settings and its own deflate, refuses a deflate
// result that counts more bytes than its block holds before the wrapper copies
// it, and reports any allocation that failed during the encoding as error 83.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// LodePNG's code for a failed allocation, "memory allocation failed".
inline constexpr unsigned ENCODER_NO_MEMORY = 83;

// lodepng_encode24 of picture (packed RGB, width * height pixels), with the
// same results: an unsigned error code, and on success a heap block (freed
// with free) holding the PNG, and its size. The code is 83 whenever an
// allocation failed during the encoding, also one that the library went on
// after. On failure *png may hold a block to free as well.
unsigned png_check_encode(unsigned char** png, std::size_t* size, const std::uint8_t* picture,
                          unsigned width, unsigned height);

// Results of png_check_chunks.
enum : int {
    PNG_CHECK_OK = 0,
    PNG_CHECK_STRUCTURE, // signature, chunk layout or order, IHDR's size, or no IEND at the end
    PNG_CHECK_CRC,       // a chunk's CRC does not match its type and data
};

// Checks that png is a whole PNG of width x height pixels: the signature,
// then chunks each complete with a matching CRC, IHDR first with that size,
// the image data in consecutive non-empty IDAT chunks, no unknown critical
// chunk, and IEND as the last bytes.
int png_check_chunks(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height);
