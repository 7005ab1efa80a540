// SPDX-License-Identifier: MIT
#include "png_encode.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <lodepng.h>

namespace {

// The code of a refused deflate; the library reports any error of a custom
// deflate as its own code 111, so the deflate's code is passed on beside it.
struct deflate_outcome {
    unsigned error = 0;
};

// The library's own deflate with the settings it was given, judged by the
// allocations made in it: after a failed reallocation its bit writer goes on,
// and may count more bytes than its block holds, which the library's zlib
// wrapper would copy from past the block, so such a result is refused here.
// errno is cleared for it, and the value it had before is put back unless the
// deflate failed, for the check after the encoding.
unsigned refusing_deflate(unsigned char** out, std::size_t* outsize, const unsigned char* in,
                          std::size_t insize, const LodePNGCompressSettings* settings) {
    auto* outcome = static_cast<deflate_outcome*>(const_cast<void*>(settings->custom_context));
    const int before = errno;
    errno = 0;
    unsigned error = lodepng_deflate(out, outsize, in, insize, settings);
    if (error == 0 && errno == ENOMEM) error = ENCODER_NO_MEMORY;
    if (error == 0) {
        errno = before;
        return 0;
    }
    std::free(*out);
    *out = nullptr;
    *outsize = 0;
    outcome->error = error;
    return error;
}

} // namespace

unsigned png_encode(unsigned char** png, std::size_t* size, const std::uint8_t* picture,
                    unsigned width, unsigned height) {
    // What lodepng_encode24 sets up, with the refusing deflate.
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGB;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGB;
    state.info_png.color.bitdepth = 8;
    deflate_outcome deflated;
    state.encoder.zlibsettings.custom_deflate = refusing_deflate;
    state.encoder.zlibsettings.custom_context = &deflated;
    // No library function sets errno to 0, and a failed allocation sets it to
    // ENOMEM (the encoder calls nothing else that sets errno): a failure that
    // the encoder passed over is still seen afterwards. An allocation that
    // succeeds after a first try failed may leave ENOMEM too (glibc's malloc
    // when its heap cannot grow and it maps the block instead); that fails the
    // capture as well.
    errno = 0;
    unsigned code = lodepng_encode(png, size, picture, width, height, &state);
    if (code == 0 && errno == ENOMEM) code = ENCODER_NO_MEMORY;
    lodepng_state_cleanup(&state);
    return deflated.error != 0 ? deflated.error : code;
}
