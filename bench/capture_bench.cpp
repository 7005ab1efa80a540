// SPDX-License-Identifier: MIT
// Capture benchmarks on a 1920x1080 frame in a file-backed mapping laid out
// like physical memory:
//   copy_rgb vs memcpy    the reader's row copy against plain memcpy of the
//                         same bytes out of the same mapping;
//   capture vs encode     the whole capture after the open (buffer, copy,
//                         encoding, file written) against lodepng_encode24
//                         alone on the same picture;
//   the guard's cost      encode_guarded (png_encode, the library's encoding
//                         with the refusing deflate and the errno checks)
//                         against encode_unguarded (lodepng_encode24).
// Compare medians of one run side by side:
//   capture_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                 --benchmark_report_aggregates_only=true
#include "capture_command.h"
#include "frame_fixture.h"
#include "frame_reader.h"
#include "owners.h"
#include "png_encode.h"

#include <benchmark/benchmark.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr std::size_t PICTURE_BYTES = std::size_t{3} * WIDTH * HEIGHT;

// A camera-like frame: smooth gradients with a little noise, so the encoder
// works about as hard as on a real screen.
std::vector<std::uint8_t> frame_picture() {
    std::vector<std::uint8_t> p(PICTURE_BYTES);
    std::uint32_t noise = 12345;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            noise = noise * 1103515245u + 12345u;
            std::uint8_t* px = &p[3 * (static_cast<std::size_t>(y) * WIDTH + x)];
            px[0] = static_cast<std::uint8_t>(x * 255 / WIDTH + (noise >> 29));
            px[1] = static_cast<std::uint8_t>(y * 255 / HEIGHT + (noise >> 30));
            px[2] = static_cast<std::uint8_t>((x + y) / 12);
        }
    return p;
}

// One memory file and one open reader for the whole run.
struct bench_frame {
    temp_dir dir;
    frame_reader* reader = nullptr;
    std::vector<std::uint8_t> picture = frame_picture();
    bench_frame() {
        const frame_layout f{16, WIDTH, HEIGHT, 3 * WIDTH};
        if (!write_memory_file(dir.file("mem"), window_bytes(f, picture))) std::abort();
        reader = frame_reader_open_device(dir.file("mem").c_str());
        if (reader == nullptr) std::abort();
    }
    ~bench_frame() { frame_reader_close(reader); }
};

bench_frame& frame() {
    static bench_frame f;
    return f;
}

// Silences standard error (the capture's banner) while it lives.
struct quiet_stderr {
    unique_fd saved{dup(2)};
    quiet_stderr() {
        const unique_fd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
        dup2(null.get(), 2);
    }
    ~quiet_stderr() { dup2(saved.get(), 2); }
};

void copy_rgb(benchmark::State& state) {
    frame_reader* r = frame().reader;
    std::vector<std::uint8_t> out(PICTURE_BYTES);
    for (auto _ : state) {
        frame_reader_copy_rgb(r, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(copy_rgb)->Unit(benchmark::kMicrosecond);

void memcpy_rgb(benchmark::State& state) {
    const frame_reader* r = frame().reader;
    // The rows follow one another without a gap: one block.
    const auto* src = const_cast<const std::uint8_t*>(r->mapping + r->page_delta + r->header);
    std::vector<std::uint8_t> out(PICTURE_BYTES);
    for (auto _ : state) {
        std::memcpy(out.data(), src, PICTURE_BYTES);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(memcpy_rgb)->Unit(benchmark::kMicrosecond);

void capture(benchmark::State& state) {
    const std::string out = frame().dir.file("capture.png");
    quiet_stderr quiet;
    for (auto _ : state)
        if (glimmerbox_save(frame().reader, out.c_str()) != 0)
            state.SkipWithError("capture failed");
}
BENCHMARK(capture)->Unit(benchmark::kMillisecond);

// One encoding a round: lodepng_encode24 alone, or the capture's png_encode.
void encode_rounds(benchmark::State& state, bool guarded) {
    const std::vector<std::uint8_t>& picture = frame().picture;
    for (auto _ : state) {
        unsigned char* png = nullptr;
        std::size_t size = 0;
        const unsigned code = guarded
                                  ? png_encode(&png, &size, picture.data(), WIDTH, HEIGHT)
                                  : lodepng_encode24(&png, &size, picture.data(), WIDTH, HEIGHT);
        if (code != 0) state.SkipWithError("encoder failed");
        benchmark::DoNotOptimize(png);
        std::free(png);
    }
}

void encode_unguarded(benchmark::State& state) {
    encode_rounds(state, false);
}
BENCHMARK(encode_unguarded)->Unit(benchmark::kMillisecond);

void encode_guarded(benchmark::State& state) {
    encode_rounds(state, true);
}
BENCHMARK(encode_guarded)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
