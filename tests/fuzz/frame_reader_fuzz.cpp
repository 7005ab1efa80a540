// libFuzzer target: the frame reader on arbitrary window contents. The input
// becomes the first bytes of a read-only window (the rest is zero) that ends
// where an inaccessible page begins; the reader decodes and checks the header,
// then both copies run over its first and its last rows, so a read outside the window
// faults and any write outside the destination is caught by the sanitizer.
#include "frame_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Pictures can claim up to 12.9 GB (a line of 0 repeats one row); each run
// copies at most this many bytes from the start and from the end of the picture.
constexpr std::size_t MAX_COPY = 256u << 10;

// Copies the first (last = 0) or the last (last = 1) rows of the picture, at
// most MAX_COPY bytes of them, by both copies.
void copy_some_rows(const frame_reader& r, int last) {
    frame_reader part = r;
    const std::size_t row = 3 * static_cast<std::size_t>(std::max(r.width, 1));
    const auto rows = static_cast<std::int32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(r.height, 0)), std::max<std::size_t>(MAX_COPY / row, 1)));
    part.height = rows;
    if (last != 0) part.header += (r.height - rows) * r.line;
    const std::size_t pixels =
        static_cast<std::size_t>(std::max(part.width, 0)) * static_cast<std::size_t>(rows);
    std::vector<std::uint8_t> rgb(3 * pixels);
    frame_reader_copy_rgb(&part, rgb.data());
    std::vector<std::uint8_t> y(pixels), cb(pixels), cr(pixels);
    frame_reader_copy_ycbcr(&part, part.width, y.data(), part.width, cb.data(), part.width,
                            cr.data());
}

std::uint8_t* window_with_guard(std::size_t guard) {
    void* m = mmap(nullptr, SCALER_WINDOW_SIZE + guard, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    auto* w = static_cast<std::uint8_t*>(m);
    if (mprotect(w + SCALER_WINDOW_SIZE, guard, PROT_NONE) != 0) std::abort();
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::uint8_t* w = window_with_guard(guard);
    std::memcpy(w, data, std::min<std::size_t>(size, SCALER_WINDOW_SIZE));
    if (mprotect(w, SCALER_WINDOW_SIZE, PROT_READ) != 0) std::abort();

    // A handle over the window, its header decoded by the reader; no descriptor.
    frame_reader r{};
    r.mapping = w;
    r.window_size = SCALER_WINDOW_SIZE;
    r.fd = -1;
    std::array<char, FRAME_DUMP_LINE_SIZE> dump;
    std::array<std::uint8_t, FRAME_HEADER_BYTES> h{};
    std::memcpy(h.data(), w, h.size());
    if (frame_reader_decode_header(h, dump, &r) == FRAME_HEADER_ACCEPTED) {
        copy_some_rows(r, 0);
        copy_some_rows(r, 1);
    }
    munmap(w, SCALER_WINDOW_SIZE + guard);
    return 0;
}
