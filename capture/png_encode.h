// The capture's PNG encoding: LodePNG's, with the allocation failures that it
// passes over made errors. Its deflate goes on after a failed reallocation in
// the bit writer, returning 0 with a stream cut short or wrong, and may count
// more bytes than its block holds, which the library's zlib wrapper then copies
// from past the block. png_encode runs the library's own deflate as a custom
// one and refuses its result when the deflate left errno at ENOMEM, so that the
// wrapper never copies it; errno is cleared before, and checked after, the
// whole encoding for the allocations outside the deflate.
#pragma once

#include <cstddef>
#include <cstdint>

// LodePNG's code for a failed allocation, "memory allocation failed".
inline constexpr unsigned ENCODER_NO_MEMORY = 83;

// lodepng_encode24 of picture (packed RGB, width * height pixels), with the
// same bytes and results: an unsigned error code, and on success a heap block
// (freed with free) holding the PNG, and its size. The code is 83 whenever an
// allocation failed during the encoding, also one that the library went on
// after. On failure *png may hold a block to free as well.
unsigned png_encode(unsigned char** png, std::size_t* size, const std::uint8_t* picture,
                    unsigned width, unsigned height);
