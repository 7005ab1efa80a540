#include "frame_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

static_assert(sizeof(frame_reader::header) == 4 && sizeof(frame_reader::width) == 4 &&
              sizeof(frame_reader::height) == 4 && sizeof(frame_reader::line) == 4 &&
              sizeof(frame_reader::window_size) == 4 && sizeof(frame_reader::page_delta) == 4 &&
              sizeof(frame_reader::fd) == 4);
static_assert(SCALER_BASE % 4096 == 0 && SCALER_WINDOW_SIZE % 4096 == 0);

namespace {

constexpr std::size_t HEADER_DUMP_BYTES = 16;

// Owns an open descriptor until release() hands it on.
class fd_owner {
  public:
    explicit fd_owner(int fd) : fd_(fd) {}
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    ~fd_owner() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Owns a mapping until release() hands it on.
class mapping_owner {
  public:
    mapping_owner(const volatile std::uint8_t* start, std::size_t length)
        : start_(start), length_(length) {}
    mapping_owner(const mapping_owner&) = delete;
    mapping_owner& operator=(const mapping_owner&) = delete;
    ~mapping_owner() {
        if (start_ != nullptr) munmap(const_cast<std::uint8_t*>(start_), length_);
    }
    const volatile std::uint8_t* release() { return std::exchange(start_, nullptr); }

  private:
    const volatile std::uint8_t* start_;
    std::size_t length_;
};

// Owns a handle from calloc until release() hands it on.
class handle_owner {
  public:
    explicit handle_owner(frame_reader* r) : r_(r) {}
    handle_owner(const handle_owner&) = delete;
    handle_owner& operator=(const handle_owner&) = delete;
    ~handle_owner() { std::free(r_); }
    frame_reader* get() const { return r_; }
    frame_reader* release() { return std::exchange(r_, nullptr); }

  private:
    frame_reader* r_;
};

frame_reader* new_handle() {
    return static_cast<frame_reader*>(std::calloc(1, sizeof(frame_reader)));
}

constexpr char NO_HANDLE_MESSAGE[] = "problem: no memory for the frame reader\n";

std::int32_t big_endian_16(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0]) << 8 | static_cast<std::int32_t>(p[1]);
}

// The widest load that is a single bus access on this machine.
using word = std::uintptr_t;
constexpr std::uintptr_t WORD_BYTES = sizeof(word);

// Copies n window bytes to dst: single bytes up to the first word boundary,
// then naturally aligned words, then the remaining bytes. The volatile source
// keeps the compiler from widening, merging or reordering the loads, and no
// byte outside [src, src + n) is read.
void copy_window_bytes(const volatile std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    while (n != 0 && reinterpret_cast<std::uintptr_t>(src) % WORD_BYTES != 0) {
        *dst++ = *src++;
        --n;
    }
    const volatile word* words = reinterpret_cast<const volatile word*>(src);
    // Unrolled by four to cut loop overhead; each load is still one aligned word.
    for (; n >= 4 * WORD_BYTES; n -= 4 * WORD_BYTES) {
        for (std::uintptr_t i = 0; i < 4; ++i) {
            const word w = words[i];
            std::memcpy(dst + i * WORD_BYTES, &w, WORD_BYTES);
        }
        words += 4;
        dst += 4 * WORD_BYTES;
    }
    for (; n >= WORD_BYTES; n -= WORD_BYTES) {
        const word w = *words++;
        std::memcpy(dst, &w, WORD_BYTES); // destination is ordinary memory
        dst += WORD_BYTES;
    }
    src = reinterpret_cast<const volatile std::uint8_t*>(words);
    while (n != 0) {
        *dst++ = *src++;
        --n;
    }
}

// Start of row y of the picture in the mapping.
const volatile std::uint8_t* row_start(const frame_reader* r, std::int32_t y) {
    return r->mapping + r->page_delta + r->header +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(r->line);
}

bool picture_is_empty(const frame_reader* r) {
    return r->width <= 0 || r->height <= 0;
}

// Takes over the handle (nullptr when it could not be allocated), the
// descriptor and the mapping, dumps and checks the header. The owners are
// declared in acquisition order, so a refusal unmaps, closes, then frees.
frame_reader* accept_window(frame_reader* handle, int fd_in,
                            const volatile std::uint8_t* mapping_in, std::int32_t page_delta) {
    handle_owner owner(handle);
    fd_owner fd(fd_in);
    mapping_owner mapping(mapping_in, static_cast<std::size_t>(SCALER_WINDOW_SIZE) +
                                          static_cast<std::size_t>(page_delta));
    frame_reader* reader = owner.get();
    if (reader == nullptr) {
        std::fputs(NO_HANDLE_MESSAGE, stderr);
        return nullptr;
    }

    // Read the header once, byte by byte; the dump and the decoded values agree.
    std::uint8_t h[HEADER_DUMP_BYTES];
    const volatile std::uint8_t* first = mapping_in + page_delta;
    for (std::size_t i = 0; i < HEADER_DUMP_BYTES; ++i)
        h[i] = first[i];
    std::fprintf(stderr,
                 " 1: %02X %02X %02X %02X   %02X %02X %02X %02X   %02X %02X %02X %02X   "
                 "%02X %02X %02X %02X\n",
                 h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12],
                 h[13], h[14], h[15]);
    if (h[0] != 0x01 || h[1] != 0x01) {
        std::fputs("problem\n", stderr);
        return nullptr;
    }

    reader->header = big_endian_16(h + 2);
    reader->width = big_endian_16(h + 6);
    reader->height = big_endian_16(h + 8);
    reader->line = big_endian_16(h + 10);
    std::fprintf(stderr, "Image: Width=%i Height=%i  Line=%i  Header=%i\n", reader->width,
                 reader->height, reader->line, reader->header);

    if (!picture_is_empty(reader)) {
        const std::int64_t end = std::int64_t{reader->header} +
                                 std::int64_t{reader->height - 1} * reader->line +
                                 3 * std::int64_t{reader->width};
        if (end > SCALER_WINDOW_SIZE) {
            std::fputs("problem: the picture reaches past the end of the scaler window\n", stderr);
            return nullptr;
        }
    }

    reader->window_size = SCALER_WINDOW_SIZE;
    reader->page_delta = page_delta;
    reader->mapping = mapping.release();
    reader->fd = fd.release();
    return owner.release();
}

} // namespace

frame_reader_offset frame_reader_offsets(long page_size) {
    if (page_size <= 0) return {SCALER_BASE, 0};
    const std::uint64_t in_page = static_cast<std::uint64_t>(page_size) - 1;
    return {SCALER_BASE & ~in_page, static_cast<std::int32_t>(SCALER_BASE & in_page)};
}

frame_reader* frame_reader_open() {
    return frame_reader_open_device(SCALER_DEVICE);
}

frame_reader* frame_reader_open_device(const char* device) {
    handle_owner reader(new_handle());
    if (reader.get() == nullptr) {
        std::fputs(NO_HANDLE_MESSAGE, stderr);
        return nullptr;
    }
    const frame_reader_offset where = frame_reader_offsets(sysconf(_SC_PAGESIZE));
    const std::size_t length =
        static_cast<std::size_t>(SCALER_WINDOW_SIZE) + static_cast<std::size_t>(where.page_delta);
    fd_owner fd(open(device, O_RDONLY));
    // A failed open leaves fd at -1, and mapping that fails just the same.
    void* start = mmap64(nullptr, length, PROT_READ, MAP_SHARED, fd.get(),
                         static_cast<off64_t>(where.offset));
    if (start == MAP_FAILED) {
        std::fputs("problem MAP_FAILED\n", stderr);
        return nullptr;
    }
    const auto* mapping = static_cast<const volatile std::uint8_t*>(start);
    return accept_window(reader.release(), fd.release(), mapping, where.page_delta);
}

frame_reader* frame_reader_adopt(int fd, const volatile std::uint8_t* mapping,
                                 std::int32_t page_delta) {
    return accept_window(new_handle(), fd, mapping, page_delta);
}

std::int32_t frame_reader_copy_rgb(const frame_reader* reader, std::uint8_t* dst) {
    if (picture_is_empty(reader)) return 0;
    // Locals, so that the stores into dst need not reload the handle.
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(reader->width);
    const std::size_t line = static_cast<std::size_t>(reader->line);
    const std::int32_t height = reader->height;
    const volatile std::uint8_t* src = row_start(reader, 0);
    for (std::int32_t y = 0; y < height; ++y, src += line, dst += row_bytes)
        copy_window_bytes(src, dst, row_bytes);
    return 0;
}

std::int32_t frame_reader_copy_ycbcr(const frame_reader* reader, std::int32_t y_stride,
                                     std::uint8_t* y_plane, std::int32_t cb_stride,
                                     std::uint8_t* cb_plane, std::int32_t cr_stride,
                                     std::uint8_t* cr_plane) {
    if (picture_is_empty(reader)) return 0;
    for (std::int32_t y = 0; y < reader->height; ++y) {
        const volatile std::uint8_t* px = row_start(reader, y);
        std::uint8_t* yr = y_plane + std::ptrdiff_t{y} * y_stride;
        std::uint8_t* cbr = cb_plane + std::ptrdiff_t{y} * cb_stride;
        std::uint8_t* crr = cr_plane + std::ptrdiff_t{y} * cr_stride;
        for (std::int32_t x = 0; x < reader->width; ++x, px += 3) {
            const double r = px[0];
            const double g = px[1];
            const double b = px[2];
            // Summed left to right as written; this file is built without
            // contraction into fused multiply-adds.
            yr[x] =
                static_cast<std::uint8_t>(static_cast<int>(0.504 * g + 0.257 * r + 0.098 * b + 16));
            cbr[x] = static_cast<std::uint8_t>(
                static_cast<int>(-0.291 * g - 0.148 * r + 0.439 * b + 128));
            crr[x] = static_cast<std::uint8_t>(
                static_cast<int>(0.439 * r - 0.368 * g - 0.071 * b + 128));
        }
    }
    return 0;
}

void frame_reader_close(frame_reader* reader) {
    if (reader == nullptr) return;
    munmap(const_cast<std::uint8_t*>(reader->mapping),
           static_cast<std::size_t>(reader->window_size) +
               static_cast<std::size_t>(reader->page_delta));
    if (reader->fd >= 0) close(reader->fd);
    std::free(reader);
}
