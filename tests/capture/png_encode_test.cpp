// SPDX-License-Identifier: MIT
// The capture's encoding against LodePNG's own.
#include "frame_fixture.h"
#include "png_encode.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

struct encoded {
    unsigned code = 1;
    bytes png;
};

encoded encode_with(unsigned (*encoder)(unsigned char**, std::size_t*, const std::uint8_t*,
                                        unsigned, unsigned),
                    const bytes& picture, int width, int height) {
    encoded e;
    unsigned char* out = nullptr;
    std::size_t size = 0;
    e.code = encoder(&out, &size, picture.data(), static_cast<unsigned>(width),
                     static_cast<unsigned>(height));
    if (out != nullptr) e.png.assign(out, out + size);
    std::free(out);
    return e;
}

unsigned library_encode(unsigned char** out, std::size_t* size, const std::uint8_t* picture,
                        unsigned width, unsigned height) {
    return lodepng_encode24(out, size, picture, width, height);
}

// The encoder's choices for a picture: every colour type it makes from RGB.
struct sample {
    const char* what;
    bytes picture;
    int width, height;
    std::uint8_t colour_type;
};

std::vector<sample> samples() {
    return {
        {"many colours: RGB", colourful_picture(37, 23), 37, 23, 2},
        {"grey", grey_picture(64, 10), 64, 10, 0},
        {"few colours: palette", few_colours_picture(33, 17), 33, 17, 3},
        {"one pixel", colourful_picture(1, 1), 1, 1, 0},
        {"a row of 300", colourful_picture(300, 1), 300, 1, 2},
        {"several deflate blocks", colourful_picture(300, 300), 300, 300, 2},
    };
}

// The refusing deflate changes nothing in what the library makes of a picture.
TEST(png_encode, encodes_as_the_library_does) {
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const encoded ours = encode_with(png_encode, s.picture, s.width, s.height);
        const encoded library = encode_with(library_encode, s.picture, s.width, s.height);
        ASSERT_EQ(ours.code, 0u);
        ASSERT_EQ(library.code, 0u);
        EXPECT_EQ(ours.png, library.png);
        ASSERT_GT(ours.png.size(), 25u);
        EXPECT_EQ(ours.png[25], s.colour_type);
    }
}

// An ENOMEM left behind by an allocation before the encoding is not taken for
// one of the encoder's.
TEST(png_encode, an_earlier_failure_is_not_the_encoders) {
    const sample s = samples().front();
    errno = ENOMEM;
    const encoded ours = encode_with(png_encode, s.picture, s.width, s.height);
    EXPECT_EQ(ours.code, 0u);
    EXPECT_EQ(ours.png, encode_with(library_encode, s.picture, s.width, s.height).png);
}

} // namespace
