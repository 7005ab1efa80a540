// SPDX-License-Identifier: MIT
// The frame reader against windows laid out as the scaler leaves them: sparse
// files laid out like physical memory for the open, and, where many layouts are
// needed, handles built over anonymous windows of the test's own with the
// reader's header decoder.
#include "frame_fixture.h"
#include "frame_reader.h"
#include "owners.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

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

// Opens the reader on a memory file holding the window; err is what it wrote
// to standard error, which goes to a pipe meanwhile (its few lines fit).
struct opened {
    frame_reader* reader = nullptr;
    std::string err;
};

opened open_on(const std::string& path) {
    opened o;
    pipe_ends pipe;
    if (!make_pipe(pipe)) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return o;
    }
    const unique_fd saved(dup(STDERR_FILENO));
    std::fflush(stderr);
    if (saved.get() < 0 || dup2(pipe.write.get(), STDERR_FILENO) < 0) {
        ADD_FAILURE() << "dup2: " << std::strerror(errno);
        return o;
    }
    o.reader = frame_reader_open_device(path.c_str());
    std::fflush(stderr);
    EXPECT_GE(dup2(saved.get(), STDERR_FILENO), 0) << std::strerror(errno);
    pipe.write.reset();
    char buf[4096];
    for (ssize_t n; (n = read(pipe.read.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        o.err.append(buf, static_cast<std::size_t>(n));
    }
    return o;
}

// An anonymous window of the test's own: SCALER_WINDOW_SIZE bytes that begin
// with content (zero after it), read-only unless asked otherwise, unmapped when
// the owner goes.
class own_window {
  public:
    explicit own_window(const bytes& content, int prot = PROT_READ) {
        void* m = mmap(nullptr, SCALER_WINDOW_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        start_ = static_cast<std::uint8_t*>(m);
        std::memcpy(start_, content.data(), content.size());
        if (mprotect(start_, SCALER_WINDOW_SIZE, prot) != 0) {
            munmap(start_, SCALER_WINDOW_SIZE);
            start_ = nullptr;
        }
    }
    own_window(const own_window&) = delete;
    own_window& operator=(const own_window&) = delete;
    ~own_window() {
        if (start_ != nullptr) munmap(start_, SCALER_WINDOW_SIZE);
    }
    std::uint8_t* data() const { return start_; }

  private:
    std::uint8_t* start_ = nullptr;
};

// A handle over a window of the test's own (page_delta 0, no descriptor), its
// header decoded by the reader. False when the window is missing or the header
// is refused. The handle is not closed: the window is the test's.
bool handle_over(const volatile std::uint8_t* window, frame_reader* r) {
    if (window == nullptr) return false;
    std::array<std::uint8_t, FRAME_HEADER_BYTES> h;
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = window[i];
    std::array<char, FRAME_DUMP_LINE_SIZE> dump;
    *r = frame_reader{};
    r->mapping = window;
    r->window_size = SCALER_WINDOW_SIZE;
    r->fd = -1;
    return frame_reader_decode_header(h, dump, r) == FRAME_HEADER_ACCEPTED;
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

// The example of the reader's header comment, checked literally: the one place
// the dump line's format is written out, so every other test may take the line
// from the reader's own formatter.
TEST(frame_reader_open, example_header) {
    const std::string example_dump = " 1: 01 01 00 10   00 00 02 80   01 E0 07 80   3C 00 00 FF\n";
    const std::string example_image = "Image: Width=640 Height=480  Line=1920  Header=16\n";
    const frame_layout f{16, 640, 480, 1920, {1, 1}, {0, 0}, {0x3C, 0, 0, 0xFF}};
    EXPECT_EQ(dump_line(f), example_dump);
    EXPECT_EQ(image_line(f), example_image);

    temp_dir dir;
    const bytes pic = colourful_picture(640, 480);
    const bytes window = window_bytes(f, pic);
    ASSERT_TRUE(write_memory_file(dir.file("mem"), window));
    const opened o = open_on(dir.file("mem"));
    ASSERT_NE(o.reader, nullptr) << o.err;
    EXPECT_EQ(o.err, example_dump + example_image);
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

// The decoder's results at the window's edges. A bad marker leaves the handle
// as it was; otherwise the four values are stored, refused or not, and nothing
// else is.
TEST(frame_reader_decode_header, results) {
    struct row {
        const char* what;
        frame_layout f;
        std::int32_t result;
    };
    const row rows[] = {
        {"example", {16, 640, 480, 1920}, FRAME_HEADER_ACCEPTED},
        {"marker 01 02", {16, 4, 4, 12, {0x01, 0x02}}, FRAME_HEADER_BAD_MARKER},
        {"marker 02 01", {16, 4, 4, 12, {0x02, 0x01}}, FRAME_HEADER_BAD_MARKER},
        {"one pixel, all else 0", {0, 1, 1, 0}, FRAME_HEADER_ACCEPTED},
        {"ends at the end of the window", {456, 1000, 2097, 3000}, FRAME_HEADER_ACCEPTED},
        {"one byte past the window", {457, 1000, 2097, 3000}, FRAME_HEADER_PAST_WINDOW},
        {"line 0, widest row", {65535, 65535, 65535, 0}, FRAME_HEADER_ACCEPTED},
        {"width 0, all else largest", {65535, 0, 65535, 65535}, FRAME_HEADER_ACCEPTED},
        {"height 0, all else largest", {65535, 65535, 0, 65535}, FRAME_HEADER_ACCEPTED},
        {"largest values", {65535, 65535, 65535, 65535}, FRAME_HEADER_PAST_WINDOW},
    };
    constexpr std::int32_t untouched = -7;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        frame_reader h{untouched, untouched, untouched, untouched,
                       nullptr,   untouched, untouched, untouched};
        std::array<char, FRAME_DUMP_LINE_SIZE> dump{};
        EXPECT_EQ(frame_reader_decode_header(header_bytes(r.f), dump, &h), r.result);
        const bool decoded = r.result != FRAME_HEADER_BAD_MARKER;
        EXPECT_EQ(h.header, decoded ? r.f.header : untouched);
        EXPECT_EQ(h.width, decoded ? r.f.width : untouched);
        EXPECT_EQ(h.height, decoded ? r.f.height : untouched);
        EXPECT_EQ(h.line, decoded ? r.f.line : untouched);
        EXPECT_EQ(h.mapping, nullptr);
        EXPECT_EQ(h.window_size, untouched);
        EXPECT_EQ(h.page_delta, untouched);
        EXPECT_EQ(h.fd, untouched);
    }
}

// The copies read the live window; only the header values are fixed at the open.
TEST(frame_reader_copy, reads_the_window_afresh) {
    const frame_layout f{16, 2, 1, 6};
    const own_window w(window_bytes(f, bytes{1, 2, 3, 4, 5, 6}), PROT_READ | PROT_WRITE);
    frame_reader r;
    ASSERT_TRUE(handle_over(w.data(), &r));
    bytes out(6);
    frame_reader_copy_rgb(&r, out.data());
    EXPECT_EQ(out, (bytes{1, 2, 3, 4, 5, 6}));
    w.data()[16] = 9;
    w.data()[8] = 0x7F; // a new height in the window is not seen
    frame_reader_copy_rgb(&r, out.data());
    EXPECT_EQ(out, (bytes{9, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.height, 1);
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
                const own_window w(window);
                frame_reader r;
                ASSERT_TRUE(handle_over(w.data(), &r));
                const bytes expected = rgb_by_definition(f, window);
                bytes out(expected.size() + 8, PAD);
                frame_reader_copy_rgb(&r, out.data());
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                EXPECT_EQ(bytes(out.end() - 8, out.end()), bytes(8, PAD))
                    << "wrote past the picture";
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
        const own_window w(window);
        frame_reader r;
        ASSERT_TRUE(handle_over(w.data(), &r));
        for (int y = 0; y < f.height; ++y)
            ASSERT_EQ(
                mprotect(w.data() + (2 * y + 1) * page, static_cast<std::size_t>(page), PROT_NONE),
                0);
        const bytes expected = rgb_by_definition(f, window);
        bytes out(expected.size());
        frame_reader_copy_rgb(&r, out.data());
        EXPECT_EQ(out, expected);
        bytes y_plane(expected.size() / 3), cb(y_plane.size()), cr(y_plane.size());
        frame_reader_copy_ycbcr(&r, width, y_plane.data(), width, cb.data(), width, cr.data());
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
        fd_.reset(static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0)));
    }
    bool ok() const { return fd_.get() >= 0; }
    std::uint64_t count() const {
        std::uint64_t n = 0;
        if (read(fd_.get(), &n, sizeof n) != static_cast<ssize_t>(sizeof n))
            return ~std::uint64_t{0};
        return n;
    }

  private:
    unique_fd fd_;
};

// The bytes next to the rows (the gap after row 0, the byte before row 1, the
// byte after the last row) are never loaded, not even as part of a wider word.
TEST(frame_reader_copy, loads_no_byte_next_to_a_row) {
    {
        const own_window probe(bytes(32, PAD));
        ASSERT_NE(probe.data(), nullptr);
        const volatile std::uint8_t* byte = probe.data() + 20;
        errno = 0;
        const byte_watch w(byte);
        const int refused = errno;
        // What the skip leaves unchecked, and why on this machine.
        const char* unchecked = "not checked: that the copies load no byte next to a row, which "
                                "needs a hardware watchpoint; ";
        if (!w.ok())
            GTEST_SKIP() << unchecked
                         << "the kernel gave none here (perf_event_open: " << std::strerror(refused)
                         << "), as under user-mode emulation, in many containers and virtual "
                            "machines, or with kernel.perf_event_paranoid above 2";
        const std::uint8_t seen = *byte;
        (void)seen;
        if (w.count() != 1)
            GTEST_SKIP() << unchecked
                         << "the one given here counts no load (as in some virtual machines)";
    }

    for (int header = 16; header < 24; ++header) {
        for (int width : {1, 2, 3, 5, 7, 8, 11}) {
            const frame_layout f{header, width, 3, 3 * width + 9};
            SCOPED_TRACE(testing::Message() << "header " << header << " width " << width);
            const own_window w(window_bytes(f, colourful_picture(width, 3)));
            frame_reader r;
            ASSERT_TRUE(handle_over(w.data(), &r));
            const volatile std::uint8_t* row0 = r.mapping + header;
            const byte_watch after_row0(row0 + 3 * width);
            const byte_watch before_row1(row0 + f.line - 1);
            const byte_watch after_last(row0 + 2 * f.line + 3 * width);
            bytes rgb(9 * static_cast<std::size_t>(width));
            frame_reader_copy_rgb(&r, rgb.data());
            bytes planes(9 * static_cast<std::size_t>(width));
            frame_reader_copy_ycbcr(&r, width, planes.data(), width, planes.data() + 3 * width,
                                    width, planes.data() + 6 * width);
            EXPECT_EQ(after_row0.count(), 0u);
            EXPECT_EQ(before_row1.count(), 0u);
            EXPECT_EQ(after_last.count(), 0u);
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
    const own_window w(window_bytes(f, pic));
    frame_reader reader;
    ASSERT_TRUE(handle_over(w.data(), &reader));
    const int strides[3] = {n + 3, n + 1, n + 7};
    bytes planes[3];
    for (int p = 0; p < 3; ++p)
        planes[p].assign(2 * static_cast<std::size_t>(strides[p]), PAD);
    EXPECT_EQ(frame_reader_copy_ycbcr(&reader, strides[0], planes[0].data(), strides[1],
                                      planes[1].data(), strides[2], planes[2].data()),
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

    // Every grey has Cb = Cr = 128.
    bytes greys;
    for (int v = 0; v < 256; ++v)
        greys.insert(greys.end(), 3, static_cast<std::uint8_t>(v));
    const frame_layout g{16, 256, 1, 768};
    const own_window grey_window(window_bytes(g, greys));
    ASSERT_TRUE(handle_over(grey_window.data(), &reader));
    bytes y(256), cb(256), cr(256);
    frame_reader_copy_ycbcr(&reader, 256, y.data(), 256, cb.data(), 256, cr.data());
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(cb[v], 128) << "grey " << v;
        EXPECT_EQ(cr[v], 128) << "grey " << v;
    }
}

// An empty picture: both copies write nothing and return 0.
TEST(frame_reader_copy, empty_picture_copies_nothing) {
    for (const frame_layout& f : {frame_layout{16, 0, 5, 9}, frame_layout{16, 5, 0, 15}}) {
        const own_window w(window_bytes(f, bytes{}));
        frame_reader r;
        ASSERT_TRUE(handle_over(w.data(), &r));
        bytes out(16, PAD);
        EXPECT_EQ(frame_reader_copy_rgb(&r, out.data()), 0);
        EXPECT_EQ(frame_reader_copy_ycbcr(&r, 4, out.data(), 4, out.data() + 4, 4, out.data() + 8),
                  0);
        EXPECT_EQ(out, bytes(16, PAD));
    }
}

} // namespace
