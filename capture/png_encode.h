// SPDX-License-Identifier: MIT
// The capture's PNG encoding: LodePNG's deflate passes over a failed
// reallocation and returns 0 with a spoilt stream; png_encode refuses any
// encoding during which an allocation failed (errno left at ENOMEM) as error 83.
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
