// The capture's encoding against LodePNG's own, and the whole-PNG check on
// whole and on damaged PNGs.
#include "frame_fixture.h"
#include "png_check.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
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
    };
}

// The guards change nothing in what the library makes of a picture.
TEST(png_check, encodes_as_the_library_does) {
    for (const sample& s : samples()) {
        SCOPED_TRACE(s.what);
        const encoded ours = encode_with(png_check_encode, s.picture, s.width, s.height);
        const encoded library = encode_with(library_encode, s.picture, s.width, s.height);
        ASSERT_EQ(ours.code, 0u);
        ASSERT_EQ(library.code, 0u);
        EXPECT_EQ(ours.png, library.png);
        ASSERT_GT(ours.png.size(), 25u);
        EXPECT_EQ(ours.png[25], s.colour_type);
        EXPECT_EQ(png_check_chunks(ours.png, static_cast<std::uint32_t>(s.width),
                                   static_cast<std::uint32_t>(s.height)),
                  PNG_CHECK_OK);
    }
}

// A PNG as its chunks, to take apart and put together with fresh CRCs.
struct chunk {
    std::string type;
    bytes data;
};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put32(bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::vector<chunk> chunks_of(const bytes& png) {
    std::vector<chunk> list;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(&png[at]);
        list.push_back({std::string(png.begin() + static_cast<long>(at) + 4,
                                    png.begin() + static_cast<long>(at) + 8),
                        bytes(png.begin() + static_cast<long>(at) + 8,
                              png.begin() + static_cast<long>(at + 8 + length))});
        at += 12 + length;
    }
    return list;
}

bytes assemble(const std::vector<chunk>& list) {
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const chunk& c : list) {
        put32(png, static_cast<std::uint32_t>(c.data.size()));
        bytes body(c.type.begin(), c.type.end());
        body.insert(body.end(), c.data.begin(), c.data.end());
        png.insert(png.end(), body.begin(), body.end());
        put32(png, static_cast<std::uint32_t>(
                       crc32(crc32(0, nullptr, 0), body.data(), static_cast<uInt>(body.size()))));
    }
    return png;
}

std::size_t find_chunk(const std::vector<chunk>& list, const std::string& type) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].type == type) return i;
    return list.size();
}

// Damage done to a whole PNG of 33 x 17 pixels with a palette (IHDR, PLTE,
// IDAT, IEND), and what the check must say.
TEST(png_check, finds_damaged_pngs) {
    const int w = 33, h = 17;
    const encoded whole = encode_with(png_check_encode, few_colours_picture(w, h), w, h);
    ASSERT_EQ(whole.code, 0u);
    const std::vector<chunk> parts = chunks_of(whole.png);
    ASSERT_EQ(parts.size(), 4u);
    ASSERT_EQ(parts[1].type, "PLTE");
    ASSERT_EQ(assemble(parts), whole.png);
    const std::size_t idat = find_chunk(parts, "IDAT");
    // Byte offset of the IDAT chunk's data in the whole PNG.
    const std::size_t idat_data = 8 + 25 + 12 + parts[1].data.size() + 8;

    using bytes_edit = std::function<void(bytes&)>;
    using chunks_edit = std::function<void(std::vector<chunk>&)>;
    struct row {
        const char* what;
        bytes_edit on_bytes;   // applied to the whole PNG, CRCs as they are
        chunks_edit on_chunks; // applied to its chunks, reassembled with fresh CRCs
        int expected;
        std::uint32_t height = 17; // the height the check is asked for
    };
    const auto cut = [](std::size_t keep) { return [keep](bytes& p) { p.resize(keep); }; };
    const row rows[] = {
        {"whole", nullptr, nullptr, PNG_CHECK_OK},
        {"reassembled", nullptr, [](std::vector<chunk>&) {}, PNG_CHECK_OK},
        {"other height asked for", nullptr, nullptr, PNG_CHECK_STRUCTURE, 18},
        {"empty", cut(0), nullptr, PNG_CHECK_STRUCTURE},
        {"signature only", cut(8), nullptr, PNG_CHECK_STRUCTURE},
        {"signature damaged", [](bytes& p) { p[1] = 'p'; }, nullptr, PNG_CHECK_STRUCTURE},
        {"cut in the image data", cut(idat_data + 5), nullptr, PNG_CHECK_STRUCTURE},
        {"last byte missing", cut(whole.png.size() - 1), nullptr, PNG_CHECK_STRUCTURE},
        {"cut before IEND", cut(whole.png.size() - 12), nullptr, PNG_CHECK_STRUCTURE},
        {"a byte after IEND", [](bytes& p) { p.push_back(0); }, nullptr, PNG_CHECK_STRUCTURE},
        {"image data byte changed", [&](bytes& p) { p[idat_data + 3] ^= 0x10; }, nullptr,
         PNG_CHECK_CRC},
        {"CRC byte changed", [](bytes& p) { p[p.size() - 1] ^= 0x01; }, nullptr, PNG_CHECK_CRC},
        {"length past the end", [&](bytes& p) { p[idat_data - 8] = 0x7f; }, nullptr,
         PNG_CHECK_STRUCTURE},
        {"length over 2^31 - 1", [&](bytes& p) { p[idat_data - 8] = 0x80; }, nullptr,
         PNG_CHECK_STRUCTURE},
        {"IHDR width one less", nullptr, [](std::vector<chunk>& c) { c[0].data[3] -= 1; },
         PNG_CHECK_STRUCTURE},
        {"IHDR one byte longer", nullptr, [](std::vector<chunk>& c) { c[0].data.push_back(0); },
         PNG_CHECK_STRUCTURE},
        {"PLTE first", nullptr, [](std::vector<chunk>& c) { std::swap(c[0], c[1]); },
         PNG_CHECK_STRUCTURE},
        {"no IDAT", nullptr, [&](std::vector<chunk>& c) { c.erase(c.begin() + idat); },
         PNG_CHECK_STRUCTURE},
        {"empty IDAT", nullptr, [&](std::vector<chunk>& c) { c[idat].data.clear(); },
         PNG_CHECK_STRUCTURE},
        {"IDAT split in two", nullptr,
         [&](std::vector<chunk>& c) {
             chunk tail{"IDAT", bytes(c[idat].data.begin() + 10, c[idat].data.end())};
             c[idat].data.resize(10);
             c.insert(c.begin() + idat + 1, tail);
         },
         PNG_CHECK_OK},
        {"IDAT split by another chunk", nullptr,
         [&](std::vector<chunk>& c) {
             chunk tail{"IDAT", bytes(c[idat].data.begin() + 10, c[idat].data.end())};
             c[idat].data.resize(10);
             c.insert(c.begin() + idat + 1, {chunk{"tEXt", {'a', 0, 'b'}}, tail});
         },
         PNG_CHECK_STRUCTURE},
        {"PLTE after IDAT", nullptr, [&](std::vector<chunk>& c) { std::swap(c[1], c[idat]); },
         PNG_CHECK_STRUCTURE},
        {"ancillary chunk before IDAT", nullptr,
         [&](std::vector<chunk>& c) {
             c.insert(c.begin() + idat, chunk{"tEXt", {'a', 0, 'b'}});
         },
         PNG_CHECK_OK},
        {"unknown critical chunk", nullptr,
         [&](std::vector<chunk>& c) {
             c.insert(c.begin() + idat, chunk{"QUUX", {1}});
         },
         PNG_CHECK_STRUCTURE},
        {"IEND with data", nullptr, [](std::vector<chunk>& c) { c.back().data.push_back(0); },
         PNG_CHECK_STRUCTURE},
        {"IEND right after IHDR", nullptr,
         [](std::vector<chunk>& c) { c.erase(c.begin() + 1, c.end() - 1); }, PNG_CHECK_STRUCTURE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<chunk> list = parts;
        if (r.on_chunks) r.on_chunks(list);
        bytes png = r.on_chunks ? assemble(list) : whole.png;
        if (r.on_bytes) r.on_bytes(png);
        EXPECT_EQ(png_check_chunks(png, w, r.height), r.expected);
    }
}

} // namespace
