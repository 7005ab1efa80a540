// The frame reader against windows laid out as the scaler leaves them: sparse
// files laid out like physical memory for the open, anonymous mappings handed
// to frame_reader_adopt where many layouts are needed.
#include "frame_fixture.h"
#include "frame_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

std::string dump_line(const frame_layout& f) {
    const auto h = header_bytes(f);
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  " 1: %02X %02X %02X %02X   %02X %02X %02X %02X   %02X %02X %02X %02X   "
                  "%02X %02X %02X %02X\n",
                  h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12],
                  h[13], h[14], h[15]);
    return buf;
}

std::string image_line(const frame_layout& f) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Image: Width=%i Height=%i  Line=%i  Header=%i\n", f.width,
                  f.height, f.line, f.header);
    return buf;
}

int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    // readdir64: 32-bit builds under user-mode emulation see 64-bit offsets.
    while (readdir64(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

bool is_mapped(const std::string& path) {
    const file_content maps = read_file("/proc/self/maps");
    return maps.bytes.find(path) != std::string::npos;
}

// Opens the reader on a memory file holding the window; stderr is what it wrote.
struct opened {
    frame_reader* reader = nullptr;
    std::string err;
};

opened open_on(const std::string& path) {
    opened o;
    testing::internal::CaptureStderr();
    o.reader = frame_reader_open_device(path.c_str());
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// An anonymous read-only window with the given first bytes, as the open would
// have mapped it (page_delta 0).
const volatile std::uint8_t* anonymous_window(const bytes& content) {
    void* m = mmap(nullptr, SCALER_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) return nullptr;
    std::memcpy(m, content.data(), content.size());
    if (mprotect(m, SCALER_WINDOW_SIZE, PROT_READ) != 0) return nullptr;
    return static_cast<const volatile std::uint8_t*>(m);
}

frame_reader* adopt_quietly(const volatile std::uint8_t* window) {
    testing::internal::CaptureStderr();
    frame_reader* r = frame_reader_adopt(-1, window, 0);
    testing::internal::GetCapturedStderr();
    return r;
}

TEST(frame_reader_offsets, page_sizes) {
    struct row {
        long page_size;
        std::uint64_t offset;
        std::int32_t page_delta;
    };
    static constexpr row rows[] = {
        {4096, 0x20000000, 0},       {65536, 0x20000000, 0},      {0, 0x20000000, 0},
        {0x20000000, 0x20000000, 0}, {0x40000000, 0, 0x20000000}, {-1, 0x20000000, 0},
    };
    for (const row& r : rows) {
        const frame_reader_offset o = frame_reader_offsets(r.page_size);
        EXPECT_EQ(o.offset, r.offset) << "page size " << r.page_size;
        EXPECT_EQ(o.page_delta, r.page_delta) << "page size " << r.page_size;
    }
}

// The example header of the description, checked literally.
TEST(frame_reader_open, example_header) {
    temp_dir dir;
    const frame_layout f{16, 640, 480, 1920};
    const bytes pic = colourful_picture(640, 480);
    const bytes window = window_bytes(f, pic);
    ASSERT_TRUE(write_memory_file(dir.file("mem"), window));

    const opened o = open_on(dir.file("mem"));
    ASSERT_NE(o.reader, nullptr) << o.err;
    EXPECT_EQ(o.err, " 1: 01 01 00 10   00 00 02 80   01 E0 07 80   00 00 00 00\n"
                     "Image: Width=640 Height=480  Line=1920  Header=16\n");
    EXPECT_EQ(o.reader->page_delta, 0);
    EXPECT_EQ(o.reader->window_size, SCALER_WINDOW_SIZE);
    bytes out(pic.size() + 3, PAD);
    EXPECT_EQ(frame_reader_copy_rgb(o.reader, out.data()), 0);
    // Pixel (0, 0) is read 16 bytes after the header's first byte, (0, 1) 16 + 1920.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 3, window.begin() + 16));
    EXPECT_TRUE(std::equal(out.begin() + 1920, out.begin() + 1923, window.begin() + 16 + 1920));
    EXPECT_TRUE(std::equal(pic.begin(), pic.end(), out.begin()));
    EXPECT_EQ(out[pic.size()], PAD) << "wrote past the picture";
    frame_reader_close(o.reader);
}

// Header layouts the reader takes: the handle holds the values, the copy gives
// the picture exactly and writes nothing beyond it.
TEST(frame_reader_open, accepted_layouts) {
    struct row {
        const char* what;
        frame_layout f;
    };
    const row rows[] = {
        {"padding between rows", {16, 5, 4, 20}},
        {"rows without a gap", {16, 5, 4, 15}},
        {"two pixels, one row", {16, 2, 1, 6}},
        {"header of 0 bytes", {0, 7, 3, 21}},
        {"header of 7 bytes", {7, 7, 3, 23}},
        {"header of 300 bytes", {300, 9, 5, 40}},
        {"header of 65535 bytes", {65535, 3, 2, 9}},
        {"line of 0: every row the same", {16, 4, 3, 0}},
        {"line shorter than a row", {16, 4, 3, 5}},
        {"bytes 4, 5, 12-15 set", {16, 5, 4, 20, {1, 1}, {0xDE, 0xAD}, {0xBE, 0xEF, 0x12, 0x34}}},
        {"width 0", {16, 0, 4, 20}},
        {"height 0", {16, 5, 0, 20}},
        {"picture ends at the end of the window", {456, 1000, 2097, 3000}},
        {"widest row, line 0", {16, 65535, 65535, 0}},
    };
    temp_dir dir;
    const std::string mem = dir.file("mem");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const frame_layout& f = r.f;
        // With line 0 every row lies on the first: build (and copy) two of them.
        frame_layout g = f;
        if (f.line == 0) g.height = std::min(f.height, 2);
        bytes window = window_bytes(g, colourful_picture(g.width, g.height));
        const auto h = header_bytes(f);
        std::copy(h.begin(), h.end(), window.begin());
        ASSERT_TRUE(write_memory_file(mem, window));

        const opened o = open_on(mem);
        ASSERT_NE(o.reader, nullptr) << o.err;
        EXPECT_EQ(o.err, dump_line(f) + image_line(f));
        EXPECT_EQ(o.reader->header, f.header);
        EXPECT_EQ(o.reader->width, f.width);
        EXPECT_EQ(o.reader->height, f.height);
        EXPECT_EQ(o.reader->line, f.line);
        if (g.height != f.height) {
            // 12.9 GB of copies of one row: check the first rows only.
            frame_reader first_rows = *o.reader;
            first_rows.height = g.height;
            bytes out(3 * static_cast<std::size_t>(g.width) * g.height, PAD);
            frame_reader_copy_rgb(&first_rows, out.data());
            EXPECT_EQ(out, rgb_by_definition(g, window));
        } else {
            const bytes expected = rgb_by_definition(f, window);
            bytes out(expected.size() + 8, PAD);
            EXPECT_EQ(frame_reader_copy_rgb(o.reader, out.data()), 0);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
            EXPECT_EQ(bytes(out.begin() + static_cast<std::ptrdiff_t>(expected.size()), out.end()),
                      bytes(8, PAD))
                << "wrote past the picture";
        }
        frame_reader_close(o.reader);
    }
}

// Bytes 4, 5 and 12 to 15 change the dump line only.
TEST(frame_reader_open, undecoded_bytes_change_only_the_dump) {
    temp_dir dir;
    const std::string mem = dir.file("mem");
    const frame_layout plain{16, 3, 2, 12};
    const frame_layout noisy{16, 3, 2, 12, {1, 1}, {0xFF, 0x80}, {0x01, 0x7F, 0xFE, 0x10}};
    const bytes pic = colourful_picture(3, 2);
    frame_reader seen[2];
    std::string errs[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(write_memory_file(mem, window_bytes(i == 0 ? plain : noisy, pic)));
        const opened o = open_on(mem);
        ASSERT_NE(o.reader, nullptr);
        seen[i] = *o.reader;
        errs[i] = o.err;
        frame_reader_close(o.reader);
    }
    EXPECT_EQ(errs[1], dump_line(noisy) + image_line(plain));
    EXPECT_NE(errs[0], errs[1]);
    EXPECT_EQ(seen[0].header, seen[1].header);
    EXPECT_EQ(seen[0].width, seen[1].width);
    EXPECT_EQ(seen[0].height, seen[1].height);
    EXPECT_EQ(seen[0].line, seen[1].line);
}

// Refused headers and a missing device: the messages, no handle, and nothing
// left behind (no descriptor, no mapping).
TEST(frame_reader_open, refusals) {
    const std::string past_window =
        "problem: the picture reaches past the end of the scaler window\n";
    struct row {
        const char* what;
        frame_layout f;
        bool image_line;
        std::string message;
    };
    const row rows[] = {
        {"marker 01 02", {16, 4, 4, 12, {0x01, 0x02}}, false, "problem\n"},
        {"marker 00 01", {16, 4, 4, 12, {0x00, 0x01}}, false, "problem\n"},
        {"marker 00 00", {16, 4, 4, 12, {0x00, 0x00}}, false, "problem\n"},
        {"one byte past the window", {457, 1000, 2097, 3000}, true, past_window},
        {"rows past the window", {16, 1, 65535, 100}, true, past_window},
        {"largest values", {65535, 65535, 65535, 65535}, true, past_window},
    };
    temp_dir dir;
    const std::string mem = dir.file("mem");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Only the header is written: a reader that looked at the rows would
        // see zeros, which must not matter.
        const auto h = header_bytes(r.f);
        ASSERT_TRUE(write_memory_file(mem, bytes(h.begin(), h.end())));
        const int fds = open_descriptors();
        const opened o = open_on(mem);
        EXPECT_EQ(o.reader, nullptr);
        EXPECT_EQ(o.err, dump_line(r.f) + (r.image_line ? image_line(r.f) : "") + r.message);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_FALSE(is_mapped(mem));
    }
    SCOPED_TRACE("missing device");
    const int fds = open_descriptors();
    const opened o = open_on(dir.file("no-such-device"));
    EXPECT_EQ(o.reader, nullptr);
    EXPECT_EQ(o.err, "problem MAP_FAILED\n");
    EXPECT_EQ(open_descriptors(), fds);
}

TEST(frame_reader_open, handle_owns_descriptor_and_mapping_until_close) {
    temp_dir dir;
    const std::string mem = dir.file("mem");
    const frame_layout f{16, 2, 2, 6};
    ASSERT_TRUE(write_memory_file(mem, window_bytes(f, colourful_picture(2, 2))));
    const int fds = open_descriptors();
    const opened o = open_on(mem);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(open_descriptors(), fds + 1);
    EXPECT_TRUE(is_mapped(mem));
    frame_reader_close(o.reader);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_FALSE(is_mapped(mem));
}

// The copies read the live window; only the header values are fixed at the open.
TEST(frame_reader_copy, reads_the_window_afresh) {
    const frame_layout f{16, 2, 1, 6};
    const bytes window = window_bytes(f, bytes{1, 2, 3, 4, 5, 6});
    void* m = mmap(nullptr, SCALER_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    auto* w = static_cast<std::uint8_t*>(m);
    std::memcpy(w, window.data(), window.size());
    frame_reader* r = adopt_quietly(w);
    ASSERT_NE(r, nullptr);
    bytes out(6);
    frame_reader_copy_rgb(r, out.data());
    EXPECT_EQ(out, (bytes{1, 2, 3, 4, 5, 6}));
    w[16] = 9;
    w[8] = 0x7F; // a new height in the window is not seen
    frame_reader_copy_rgb(r, out.data());
    EXPECT_EQ(out, (bytes{9, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r->height, 1);
    frame_reader_close(r);
}

// The word-wise row copy is byte-identical to the byte-by-byte definition for
// every alignment of header, line and width modulo 8.
TEST(frame_reader_copy, rgb_equals_definition_for_every_alignment) {
    const int headers[] = {16, 17, 18, 19, 20, 21, 22, 23};
    const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 21};
    const int line_extras[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};
    for (int header : headers) {
        for (int width : widths) {
            for (int extra : line_extras) {
                const frame_layout f{header, width, 3, 3 * width + extra};
                SCOPED_TRACE(testing::Message()
                             << "header " << header << " width " << width << " line " << f.line);
                const bytes window = window_bytes(f, colourful_picture(width, 3));
                frame_reader* r = adopt_quietly(anonymous_window(window));
                ASSERT_NE(r, nullptr);
                const bytes expected = rgb_by_definition(f, window);
                bytes out(expected.size() + 8, PAD);
                frame_reader_copy_rgb(r, out.data());
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                EXPECT_EQ(bytes(out.end() - 8, out.end()), bytes(8, PAD))
                    << "wrote past the picture";
                frame_reader_close(r);
            }
        }
    }
}

// Rows that end where inaccessible memory begins: a copy that read one byte
// beyond a row's pixels would fault.
TEST(frame_reader_copy, reads_no_byte_beyond_a_row) {
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(page, 0);
    for (int width : {1001, 1002, 1003, 1365}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        // Row y occupies the end of page 2y; page 2y + 1 is protected.
        const frame_layout f{static_cast<int>(page) - 3 * width, width, 3,
                             static_cast<int>(2 * page)};
        const bytes window = window_bytes(f, colourful_picture(width, 3));
        void* m = mmap(nullptr, SCALER_WINDOW_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        auto* w = static_cast<std::uint8_t*>(m);
        std::memcpy(w, window.data(), window.size());
        for (int y = 0; y < f.height; ++y)
            ASSERT_EQ(mprotect(w + (2 * y + 1) * page, static_cast<std::size_t>(page), PROT_NONE),
                      0);
        frame_reader* r = adopt_quietly(w);
        ASSERT_NE(r, nullptr);
        const bytes expected = rgb_by_definition(f, window);
        bytes out(expected.size());
        frame_reader_copy_rgb(r, out.data());
        EXPECT_EQ(out, expected);
        bytes y_plane(expected.size() / 3), cb(y_plane.size()), cr(y_plane.size());
        frame_reader_copy_ycbcr(r, width, y_plane.data(), width, cb.data(), width, cr.data());
        frame_reader_close(r);
    }
}

// Counts the accesses of this thread to one byte through a hardware watchpoint:
// a load of any width that covers the byte counts.
class byte_watch {
  public:
    explicit byte_watch(const volatile std::uint8_t* p) {
        perf_event_attr a{};
        a.type = PERF_TYPE_BREAKPOINT;
        a.size = sizeof a;
        a.bp_type = HW_BREAKPOINT_RW;
        a.bp_addr = reinterpret_cast<std::uintptr_t>(p);
        a.bp_len = HW_BREAKPOINT_LEN_1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    byte_watch(const byte_watch&) = delete;
    byte_watch& operator=(const byte_watch&) = delete;
    ~byte_watch() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::uint64_t count() const {
        std::uint64_t n = 0;
        return read(fd_, &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? n : ~std::uint64_t{0};
    }

  private:
    int fd_;
};

// The bytes next to the rows (the gap after row 0, the byte before row 1, the
// byte after the last row) are never loaded, not even as part of a wider word.
TEST(frame_reader_copy, loads_no_byte_next_to_a_row) {
    const frame_layout probe{16, 1, 1, 3};
    frame_reader* r = adopt_quietly(anonymous_window(window_bytes(probe, bytes{1, 2, 3})));
    ASSERT_NE(r, nullptr);
    {
        const byte_watch w(r->mapping + 20);
        if (!w.ok()) GTEST_SKIP() << "no hardware watchpoints here (perf_event_open failed)";
        const std::uint8_t seen = r->mapping[20];
        (void)seen;
        if (w.count() != 1) GTEST_SKIP() << "hardware watchpoints count nothing here";
    }
    frame_reader_close(r);

    for (int header = 16; header < 24; ++header) {
        for (int width : {1, 2, 3, 5, 7, 8, 11}) {
            const frame_layout f{header, width, 3, 3 * width + 9};
            SCOPED_TRACE(testing::Message() << "header " << header << " width " << width);
            r = adopt_quietly(anonymous_window(window_bytes(f, colourful_picture(width, 3))));
            ASSERT_NE(r, nullptr);
            const volatile std::uint8_t* row0 = r->mapping + header;
            const byte_watch after_row0(row0 + 3 * width);
            const byte_watch before_row1(row0 + f.line - 1);
            const byte_watch after_last(row0 + 2 * f.line + 3 * width);
            bytes rgb(9 * static_cast<std::size_t>(width));
            frame_reader_copy_rgb(r, rgb.data());
            bytes planes(9 * static_cast<std::size_t>(width));
            frame_reader_copy_ycbcr(r, width, planes.data(), width, planes.data() + 3 * width,
                                    width, planes.data() + 6 * width);
            EXPECT_EQ(after_row0.count(), 0u);
            EXPECT_EQ(before_row1.count(), 0u);
            EXPECT_EQ(after_last.count(), 0u);
            frame_reader_close(r);
        }
    }
}

// The conversion examples, greys, and the plane layout with strides.
TEST(frame_reader_copy, ycbcr_values_and_planes) {
    struct row {
        std::uint8_t rgb[3];
        std::uint8_t ycbcr[3];
    };
    static constexpr row rows[] = {
        {{0, 0, 0}, {16, 128, 128}},   {{255, 255, 255}, {235, 128, 128}},
        {{255, 0, 0}, {81, 90, 239}},  {{0, 255, 0}, {144, 53, 34}},
        {{0, 0, 255}, {40, 239, 109}}, {{128, 128, 128}, {125, 128, 128}},
    };
    constexpr int n = sizeof rows / sizeof rows[0];
    // Row 0: the examples; row 1: the examples reversed. Strides leave a gap.
    bytes pic;
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < n; ++i) {
            const row& r = rows[y == 0 ? i : n - 1 - i];
            pic.insert(pic.end(), r.rgb, r.rgb + 3);
        }
    const frame_layout f{16, n, 2, 3 * n + 5};
    frame_reader* r = adopt_quietly(anonymous_window(window_bytes(f, pic)));
    ASSERT_NE(r, nullptr);
    const int strides[3] = {n + 3, n + 1, n + 7};
    bytes planes[3];
    for (int p = 0; p < 3; ++p)
        planes[p].assign(2 * static_cast<std::size_t>(strides[p]), PAD);
    EXPECT_EQ(frame_reader_copy_ycbcr(r, strides[0], planes[0].data(), strides[1], planes[1].data(),
                                      strides[2], planes[2].data()),
              0);
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < n; ++x)
                EXPECT_EQ(planes[p][y * strides[p] + x], rows[y == 0 ? x : n - 1 - x].ycbcr[p])
                    << "plane " << p << " pixel " << x << "," << y;
            for (int x = n; x < strides[p]; ++x)
                EXPECT_EQ(planes[p][y * strides[p] + x], PAD) << "plane " << p << " touched " << x;
        }
    }
    frame_reader_close(r);

    // Every grey has Cb = Cr = 128.
    bytes greys;
    for (int v = 0; v < 256; ++v)
        greys.insert(greys.end(), 3, static_cast<std::uint8_t>(v));
    const frame_layout g{16, 256, 1, 768};
    r = adopt_quietly(anonymous_window(window_bytes(g, greys)));
    ASSERT_NE(r, nullptr);
    bytes y(256), cb(256), cr(256);
    frame_reader_copy_ycbcr(r, 256, y.data(), 256, cb.data(), 256, cr.data());
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(cb[v], 128) << "grey " << v;
        EXPECT_EQ(cr[v], 128) << "grey " << v;
    }
    frame_reader_close(r);
}

// An empty picture: both copies write nothing and return 0.
TEST(frame_reader_copy, empty_picture_copies_nothing) {
    for (const frame_layout& f : {frame_layout{16, 0, 5, 9}, frame_layout{16, 5, 0, 15}}) {
        frame_reader* r = adopt_quietly(anonymous_window(window_bytes(f, bytes{})));
        ASSERT_NE(r, nullptr);
        bytes out(16, PAD);
        EXPECT_EQ(frame_reader_copy_rgb(r, out.data()), 0);
        EXPECT_EQ(frame_reader_copy_ycbcr(r, 4, out.data(), 4, out.data() + 4, 4, out.data() + 8),
                  0);
        EXPECT_EQ(out, bytes(16, PAD));
        frame_reader_close(r);
    }
}

} // namespace
