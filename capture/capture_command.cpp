// SPDX-License-Identifier: MIT
#include "capture_command.h"

#include "frame_reader.h"
#include "owners.h"
#include "png_encode.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <lodepng.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Carried in the program's data as it stands; the version printed is the text
// after the five-character "$VER:" prefix.
[[gnu::used]] const char version_tag[] = "$VER:Glimmerbox190509";
constexpr std::size_t VERSION_PREFIX_LENGTH = 5;

constexpr const char CREDIT_LINE[] =
    "glimmerbox: saves the frame that the video scaler is showing as a PNG picture";

// Waits until fd can take more (or has failed, which the next write tells).
bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&p, 1, -1);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Writes all n bytes, resuming after short writes and interruptions, and
// waiting for room where the descriptor is non-blocking and full (EAGAIN,
// which is EWOULDBLOCK on Linux).
bool write_all(int fd, const unsigned char* p, std::size_t n) {
    while (n != 0) {
        const ssize_t done = write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && wait_writable(fd)) continue;
            return false;
        }
        if (done == 0) return false;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool is_standard_output(const char* name) {
    return name[0] == '-' && name[1] == '\0';
}

// LodePNG's code for a file that cannot be opened, "failed to open file for
// writing"; its encoder's own file output is not used, the code is.
constexpr unsigned ENCODER_CANNOT_OPEN = 79;

void report_encoder_error(unsigned code) {
    std::fprintf(stderr, "error %u: %s\n", code, lodepng_error_text(code));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every signal that can wait, held back while a regular file is written or
// undone, so that only SIGKILL can cut a PNG short. SIGKILL and SIGSTOP cannot
// wait, nor can the signal of a fault in the program itself: held, it would
// still end the program at once.
constexpr std::array NOT_HELD = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS,
                                 SIGFPE,  SIGILL,  SIGTRAP, SIGSYS};

// Holds the signals while it lives, or until release; one that came meanwhile
// is delivered at the release, with its usual effect, so that whatever the
// holder prints before comes first.
class signal_hold {
  public:
    signal_hold() = default;
    signal_hold(const signal_hold&) = delete;
    signal_hold& operator=(const signal_hold&) = delete;
    ~signal_hold() { release(); }

    void hold() {
        if (held_) return;
        sigset_t all;
        sigfillset(&all);
        for (const int sig : NOT_HELD)
            sigdelset(&all, sig);
        held_ = sigprocmask(SIG_BLOCK, &all, &before_) == 0;
    }
    void release() {
        if (held_) (void)sigprocmask(SIG_SETMASK, &before_, nullptr);
        held_ = false;
    }

  private:
    sigset_t before_{};
    bool held_ = false;
};

// The output name before the open. A regular file, or none yet, is opened with
// the signals held; a FIFO's open may wait for a reader as long as the user
// likes, so it is opened without.
struct output_before {
    bool exists;
    bool regular;
};

output_before look_at_output(const char* name) {
    struct stat st {};
    if (stat(name, &st) != 0) return {false, true};
    return {true, S_ISREG(st.st_mode)};
}

void report_failed_write(const char* name) {
    std::fprintf(stderr, "failed to write the PNG to %s\n", name);
}

// The name goes only while it is still the file written; this step alone goes
// by name, so a rename in the directory just then can remove another name.
void remove_written_name(const char* name, const struct stat& written) {
    struct stat now {};
    if (lstat(name, &now) == 0 && S_ISREG(now.st_mode) && same_file(now, written))
        (void)unlink(name);
}

// A capture that cannot start writing: a file that the open created goes
// again, one that was there is left as it was.
void drop_created_file(const char* name, const output_before& before, const struct stat& opened) {
    if (!before.exists) remove_written_name(name, opened);
}

// Empties the file written, through a descriptor of it, after a failed write
// or close. Its result is not needed: the capture has failed either way, its
// message and status say so, and nothing else could be done with the file.
void empty_written_file(int fd) {
    (void)(ftruncate(fd, 0) == 0);
}

// A FIFO, a device or anything else but a regular file keeps what it was
// given: it is written as it is, and nothing is undone.
int write_png_stream(unique_fd fd, const char* name, const unsigned char* png, std::size_t size) {
    const bool written = write_all(fd.get(), png, size);
    const bool closed = close(fd.release()) == 0;
    if (written && closed) return 0;
    report_failed_write(name);
    return 1;
}

// Creates or empties the file (as fopen's "wb" does), writes the PNG and
// closes it, all with the signals held. The file is emptied only once a second
// descriptor of it is kept, so that a capture that cannot start leaves it as it
// was; a file that cannot be written whole is emptied through that descriptor
// and its name removed.
int write_png_file(const char* name, const unsigned char* png, std::size_t size) {
    signal_hold signals;
    const output_before before = look_at_output(name);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // Non-blocking, should a FIFO take the name after the look: its open then
    // fails rather than wait for a reader with the signals held.
    if (before.regular) {
        signals.hold();
        flags |= O_NONBLOCK;
    }
    unique_fd fd(open(name, flags, 0666));
    if (fd.get() < 0) {
        report_encoder_error(ENCODER_CANNOT_OPEN);
        return 1;
    }
    // fstat fails only on a descriptor that is not open; should it fail all the
    // same, the file is taken for a regular one, whose emptying below then
    // fails unless it is one.
    struct stat opened {};
    if (fstat(fd.get(), &opened) == 0 && !S_ISREG(opened.st_mode)) {
        signals.release();
        return write_png_stream(std::move(fd), name, png, size);
    }
    signals.hold();

    // The file stays reachable for emptying after its close, whose result counts.
    const unique_fd spare(dup(fd.get()));
    if (spare.get() < 0) {
        drop_created_file(name, before, opened);
        std::fprintf(stderr, "nothing written to %s: too many open files\n", name);
        return 1;
    }
    // Emptied only now that a failed write can be undone. This fails where
    // fopen's open with O_TRUNC would have failed, and is reported as that.
    if (ftruncate(fd.get(), 0) != 0) {
        drop_created_file(name, before, opened);
        report_encoder_error(ENCODER_CANNOT_OPEN);
        return 1;
    }
    const bool written = write_all(fd.get(), png, size);
    const bool closed = close(fd.release()) == 0;
    if (written && closed) return 0;
    empty_written_file(spare.get());
    remove_written_name(name, opened);
    report_failed_write(name);
    return 1;
}

// The picture that a capture copies out: packed RGB, width x height pixels.
struct picture {
    heap_ptr<unsigned char> rgb;
    unsigned width = 0;
    unsigned height = 0;
};

// The banner and version lines, then the frame copied into a new picture
// buffer. False, after a message, when there is no picture to save.
bool capture_picture(const frame_reader* reader, picture& out) {
    std::fprintf(stderr, "\n%s\n\n", CREDIT_LINE);
    std::fprintf(stderr, "Version %s\n\n", version_tag + VERSION_PREFIX_LENGTH);

    const std::int32_t width = reader->width;
    const std::int32_t height = reader->height;
    if (width <= 0 || height <= 0) {
        // The encoder turns an empty picture into a PNG that decoders reject.
        std::fprintf(stderr, "nothing saved: the picture is %ix%i pixels\n", width, height);
        return false;
    }

    // Up to 65535 * 65535 * 3 bytes: more than 32 bits hold.
    const std::uint64_t bytes =
        std::uint64_t{3} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        if (bytes > SIZE_MAX) {
            std::fprintf(stderr, "the picture of %llu bytes is too large for this system\n",
                         static_cast<unsigned long long>(bytes));
            return false;
        }
    }
    out.rgb.reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(bytes), 1)));
    if (out.rgb == nullptr) {
        std::fprintf(stderr, "cannot allocate %llu bytes for the picture\n",
                     static_cast<unsigned long long>(bytes));
        return false;
    }
    frame_reader_copy_rgb(reader, out.rgb.get());
    out.width = static_cast<unsigned>(width);
    out.height = static_cast<unsigned>(height);
    return true;
}

// Encodes the picture as PNG and writes it to name ("-" for standard output);
// returns the exit status.
int write_png(const picture& p, const char* name) {
    unsigned char* encoded = nullptr;
    std::size_t png_size = 0;
    const unsigned code = png_encode(&encoded, &png_size, p.rgb.get(), p.width, p.height);
    const heap_ptr<unsigned char> png(encoded);
    if (code != 0) {
        report_encoder_error(code);
        return 1;
    }
    if (is_standard_output(name)) {
        if (!write_all(STDOUT_FILENO, png.get(), png_size)) {
            std::fputs("failed to write the PNG to standard output\n", stderr);
            return 1;
        }
        return 0;
    }
    return write_png_file(name, png.get(), png_size);
}

} // namespace

int glimmerbox_save(const frame_reader* reader, const char* name) {
    picture p;
    if (!capture_picture(reader, p)) return 1;
    return write_png(p, name);
}

int glimmerbox_main(int argc, char** argv) {
    // A reader that went away, or a file-size limit reached (ulimit -f), is a
    // failed write with its message and status 1, not a silent death by
    // SIGPIPE or SIGXFSZ.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The name is used where it stands, so names of any length are held.
    const char* name = GLIMMERBOX_DEFAULT_NAME;
    if (argc >= 2) {
        std::fprintf(stderr, "output name: %s\n", argv[1]);
        name = argv[1];
    }

    const frame_reader_ptr reader(frame_reader_open());
    if (!reader) {
        std::fputs("some problem with the tovrik scalar, maybe this core doesn't support it\n",
                   stderr);
        return 1;
    }

    return glimmerbox_save(reader.get(), name);
}
