// SPDX-License-Identifier: MIT
#include "capture_command.h"

#include "frame_reader.h"
#include "owners.h"
#include "png_encode.h"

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

// The signals that end a capture from outside (a key, a kill, a session that
// drops), held back while a regular file is written or undone.
struct held_signals {
    sigset_t before{};
    bool held = false;
};

void hold_signals(held_signals& h) {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stops, sig);
    h.held = sigprocmask(SIG_BLOCK, &stops, &h.before) == 0;
}

// One that came meanwhile is delivered here, with its usual effect.
void release_signals(held_signals& h) {
    if (h.held) (void)sigprocmask(SIG_SETMASK, &h.before, nullptr);
    h.held = false;
}

// Whether name is a regular file or none yet, which are opened with the
// signals held; a FIFO's open may wait for a reader as long as the user likes.
bool expect_regular(const char* name) {
    struct stat st {};
    if (stat(name, &st) != 0) return true;
    return S_ISREG(st.st_mode);
}

// The name goes only while it is still the file written; this step alone goes
// by name, so a rename in the directory just then can remove another name.
void remove_written_name(const char* name, const struct stat& written) {
    struct stat now {};
    if (lstat(name, &now) == 0 && S_ISREG(now.st_mode) && same_file(now, written))
        (void)unlink(name);
}

// Creates or truncates the file (as fopen's "wb" does), writes the PNG and
// closes it. A regular file that cannot be written whole is emptied through a
// descriptor of it and its name removed; a signal meanwhile waits for the end.
int write_png_file(const char* name, const unsigned char* png, std::size_t size) {
    held_signals signals;
    const bool regular_expected = expect_regular(name);
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    // Non-blocking, should a FIFO take the name after the look: its open then
    // fails rather than wait for a reader with the signals held.
    if (regular_expected) {
        hold_signals(signals);
        flags |= O_NONBLOCK;
    }
    unique_fd fd(open(name, flags, 0666));
    if (fd.get() < 0) {
        release_signals(signals);
        report_encoder_error(ENCODER_CANNOT_OPEN);
        return 1;
    }
    // A FIFO or a device keeps what it was given; only a regular file is undone.
    struct stat opened {};
    const bool regular = fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode);
    if (!regular) release_signals(signals);
    if (regular && !signals.held) hold_signals(signals);
    // The file stays reachable for emptying after its close, whose result counts.
    const unique_fd spare(regular ? dup(fd.get()) : -1);
    const bool written = (!regular || spare.get() >= 0) && write_all(fd.get(), png, size);
    if (!written && regular) (void)(ftruncate(fd.get(), 0) == 0);
    const bool closed = close(fd.release()) == 0;
    if (written && !closed && regular) (void)(ftruncate(spare.get(), 0) == 0);
    if ((!written || !closed) && regular) remove_written_name(name, opened);
    release_signals(signals);
    if (!written || !closed) {
        std::fprintf(stderr, "failed to write the PNG to %s\n", name);
        return 1;
    }
    return 0;
}

} // namespace

int glimmerbox_save(const frame_reader* reader, const char* name) {
    std::fprintf(stderr, "\n%s\n\n", CREDIT_LINE);
    std::fprintf(stderr, "Version %s\n\n", version_tag + VERSION_PREFIX_LENGTH);

    const std::int32_t width = reader->width;
    const std::int32_t height = reader->height;
    if (width <= 0 || height <= 0) {
        // The encoder turns an empty picture into a PNG that decoders reject.
        std::fprintf(stderr, "nothing saved: the picture is %ix%i pixels\n", width, height);
        return 1;
    }

    // Up to 65535 * 65535 * 3 bytes: more than 32 bits hold.
    const std::uint64_t bytes =
        std::uint64_t{3} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        if (bytes > SIZE_MAX) {
            std::fprintf(stderr, "the picture of %llu bytes is too large for this system\n",
                         static_cast<unsigned long long>(bytes));
            return 1;
        }
    }
    const heap_ptr<unsigned char> picture(
        static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(bytes), 1)));
    if (picture.get() == nullptr) {
        std::fprintf(stderr, "cannot allocate %llu bytes for the picture\n",
                     static_cast<unsigned long long>(bytes));
        return 1;
    }

    frame_reader_copy_rgb(reader, picture.get());

    unsigned char* encoded = nullptr;
    std::size_t png_size = 0;
    const unsigned code = png_encode(&encoded, &png_size, picture.get(),
                                     static_cast<unsigned>(width), static_cast<unsigned>(height));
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
