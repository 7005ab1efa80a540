#include "png_check.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <lodepng.h>
#include <malloc.h>
#include <zlib.h>

namespace {

// What the deflate guard found; the library reports any error of a custom
// deflate as its own code 111, so the guard's code is passed on beside it.
struct deflate_guard {
    unsigned error = 0;
};

// The library's own deflate with the settings it was given. A size beyond the
// block's usable size means that the bit writer counted bytes it could not
// store; that result is refused before the library's zlib wrapper copies from
// past the block. Any other failed allocation in it is seen after the whole
// encoding, by errno.
unsigned guarded_deflate(unsigned char** out, std::size_t* outsize, const unsigned char* in,
                         std::size_t insize, const LodePNGCompressSettings* settings) {
    auto* guard = static_cast<deflate_guard*>(const_cast<void*>(settings->custom_context));
    unsigned error = lodepng_deflate(out, outsize, in, insize, settings);
    if (error == 0 && *outsize > (*out == nullptr ? 0 : malloc_usable_size(*out)))
        error = ENCODER_NO_MEMORY;
    if (error != 0) {
        std::free(*out);
        *out = nullptr;
        *outsize = 0;
        guard->error = error;
    }
    return error;
}

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t CHUNK_OVERHEAD = 12; // length, type, CRC
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7fffffff;
constexpr std::size_t IHDR_LENGTH = 13;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

bool is_type(const std::uint8_t* type, const char (&name)[5]) {
    return std::memcmp(type, name, 4) == 0;
}

// Where the walk through a PNG's chunks stands.
struct chunk_walk {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool header = false;
    enum { NO_IDAT, IN_IDAT, AFTER_IDAT } idat = NO_IDAT;
};

// place_chunk's answer for a chunk that may stand where it is, with more to come.
constexpr int CHUNK_NEXT = -1;

// Whether a complete chunk (CRC matched) may stand where it is: IHDR first
// with the picture's size, PLTE before the image data, the IDAT chunks one
// after another and not empty, no unknown critical chunk, IEND last.
int place_chunk(chunk_walk& walk, const std::uint8_t* type, std::uint32_t length, bool last) {
    const std::uint8_t* data = type + 4;
    if (!walk.header) {
        walk.header = true;
        const bool ihdr = is_type(type, "IHDR") && length == IHDR_LENGTH &&
                          be32(data) == walk.width && be32(data + 4) == walk.height;
        return ihdr ? CHUNK_NEXT : PNG_CHECK_STRUCTURE;
    }
    if (is_type(type, "IDAT")) {
        if (walk.idat == chunk_walk::AFTER_IDAT || length == 0) return PNG_CHECK_STRUCTURE;
        walk.idat = chunk_walk::IN_IDAT;
        return CHUNK_NEXT;
    }
    if (is_type(type, "IEND"))
        return length == 0 && last && walk.idat != chunk_walk::NO_IDAT ? PNG_CHECK_OK
                                                                       : PNG_CHECK_STRUCTURE;
    if (is_type(type, "PLTE"))
        return walk.idat == chunk_walk::NO_IDAT ? CHUNK_NEXT : PNG_CHECK_STRUCTURE;
    // Any other chunk must be ancillary (lower-case first letter).
    if ((type[0] & 0x20) == 0) return PNG_CHECK_STRUCTURE;
    if (walk.idat == chunk_walk::IN_IDAT) walk.idat = chunk_walk::AFTER_IDAT;
    return CHUNK_NEXT;
}

} // namespace

unsigned png_check_encode(unsigned char** png, std::size_t* size, const std::uint8_t* picture,
                          unsigned width, unsigned height) {
    // What lodepng_encode24 sets up, and the guard around the deflate.
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGB;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGB;
    state.info_png.color.bitdepth = 8;
    deflate_guard guard;
    state.encoder.zlibsettings.custom_deflate = guarded_deflate;
    state.encoder.zlibsettings.custom_context = &guard;
    // No library function sets errno to 0, and a failed allocation sets it to
    // ENOMEM: a failure that the encoder passed over (the encoder calls nothing
    // else that sets errno) is still seen afterwards.
    // An allocation that succeeds after a first try failed may leave ENOMEM
    // too (glibc's malloc when its heap cannot grow and it maps the block
    // instead); that fails the capture as well.
    errno = 0;
    unsigned code = lodepng_encode(png, size, picture, width, height, &state);
    if (code == 0 && errno == ENOMEM) code = ENCODER_NO_MEMORY;
    lodepng_state_cleanup(&state);
    return guard.error != 0 ? guard.error : code;
}

int png_check_chunks(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
    if (png.size() < PNG_SIGNATURE.size() ||
        std::memcmp(png.data(), PNG_SIGNATURE.data(), PNG_SIGNATURE.size()) != 0)
        return PNG_CHECK_STRUCTURE;
    chunk_walk walk{width, height};
    std::size_t at = PNG_SIGNATURE.size();
    while (png.size() - at >= CHUNK_OVERHEAD) {
        const std::uint8_t* chunk = png.data() + at;
        const std::uint32_t length = be32(chunk);
        if (length > MAX_CHUNK_LENGTH || png.size() - at - CHUNK_OVERHEAD < length)
            return PNG_CHECK_STRUCTURE;
        const std::uint8_t* type = chunk + 4;
        if (crc32(crc32(0, nullptr, 0), type, 4 + length) != be32(type + 4 + length))
            return PNG_CHECK_CRC;
        at += CHUNK_OVERHEAD + length;
        const int placed = place_chunk(walk, type, length, at == png.size());
        if (placed != CHUNK_NEXT) return placed;
    }
    return PNG_CHECK_STRUCTURE; // cut short before IEND
}
