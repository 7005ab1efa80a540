// SPDX-License-Identifier: MIT
// The training run of the bundle's profile-guided LodePNG: decodes each PNG
// named on the command line to packed RGB, clears the profile's counters, then
// encodes every picture as glimmerbox does (png_encode), one after another in
// one thread. The profile, written when the program ends, so counts the
// encoder alone. Status 1 after a message when a picture cannot be decoded or
// encoded.
#include "owners.h"
#include "png_encode.h"

#include <cstdio>
#include <lodepng.h>
#include <utility>
#include <vector>

// libgcov's: zeroes every counter of the instrumented code.
extern "C" void __gcov_reset(void);

namespace {

struct picture {
    heap_ptr<unsigned char> rgb;
    unsigned width = 0;
    unsigned height = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<picture> pictures;
    for (int i = 1; i < argc; ++i) {
        unsigned char* rgb = nullptr;
        picture p;
        const unsigned error = lodepng_decode24_file(&rgb, &p.width, &p.height, argv[i]);
        p.rgb.reset(rgb);
        if (error != 0) {
            std::fprintf(stderr, "png_train: %s: %s\n", argv[i], lodepng_error_text(error));
            return 1;
        }
        pictures.push_back(std::move(p));
    }
    __gcov_reset();
    for (const picture& p : pictures) {
        unsigned char* png = nullptr;
        std::size_t size = 0;
        const unsigned error = png_encode(&png, &size, p.rgb.get(), p.width, p.height);
        const heap_ptr<unsigned char> owned(png);
        if (error != 0) {
            std::fprintf(stderr, "png_train: encoding failed: %s\n", lodepng_error_text(error));
            return 1;
        }
    }
    return 0;
}
