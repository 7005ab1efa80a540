// SPDX-License-Identifier: MIT
// The shipped glimmerbox, run as a child with the preloaded stand-in that makes
// its "/dev/mem" a fixture file: messages on standard error line by line, exit
// status, and the PNG decoded back to the picture's bytes.
#include "frame_fixture.h"
#include "run_tool.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

const std::string TOOL = GLIMMERBOX_PATH;
const std::string SHIM = DEVMEM_SHIM_PATH;

const std::string BANNER =
    "\nglimmerbox: saves the frame that the video scaler is showing as a PNG picture\n\n";
const std::string VERSION = "Version Glimmerbox190509\n\n";
const std::string SCALAR =
    "some problem with the tovrik scalar, maybe this core doesn't support it\n";
const std::string ERROR_79 = "error 79: failed to open file for writing\n";
const std::string ERROR_83 = "error 83: memory allocation failed\n";

std::string header_lines(const frame_layout& f) {
    return dump_line(f) + (f.marker[0] == 1 && f.marker[1] == 1 ? image_line(f) : "");
}

std::string name_line(const std::vector<std::string>& args) {
    return args.empty() ? "" : "output name: " + args[0] + "\n";
}

// A fixture directory holding the memory file, and an empty working directory.
struct scene {
    temp_dir dir;
    std::string mem = dir.file("mem");
    std::string cwd = dir.file("cwd");
    std::string shim = SHIM;
    bytes window;
    scene() { mkdir(cwd.c_str(), 0755); }
    bool load(const frame_layout& f, const bytes& picture) {
        window = window_bytes(f, picture);
        return write_memory_file(mem, window);
    }
    std::string out(const std::string& name) const { return cwd + "/" + name; }
    std::set<std::string> files() const {
        std::set<std::string> names;
        DIR* d = opendir(cwd.c_str());
        if (d == nullptr) return names;
        // readdir64: a 32-bit build run on a 64-bit kernel (the armhf tests under
        // user-mode emulation) gets 64-bit directory offsets, which readdir refuses.
        while (dirent64* e = readdir64(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
        return names;
    }
    static std::vector<std::string> command(const std::vector<std::string>& args) {
        std::vector<std::string> argv{TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The stand-in preloaded with env, the fixture as "/dev/mem", the working
    // directory.
    tool_options options(std::vector<std::string> env) const {
        const std::vector<std::string> preload = preload_env(shim);
        env.insert(env.end(), preload.begin(), preload.end());
        env.push_back("GLIMMER_SHIM_DEVMEM=" + mem);
        tool_options opts;
        opts.env = env;
        opts.cwd = cwd;
        return opts;
    }
    tool_result run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                    const std::string& stdout_path = "", bool broken_stdout = false) const {
        tool_options opts = options(std::move(env));
        opts.stdout_path = stdout_path;
        opts.broken_stdout = broken_stdout;
        return run_tool(command(args), opts);
    }
};

struct decoded {
    unsigned error = 1;
    unsigned width = 0, height = 0;
    int colour_type = -1;
    bytes rgb;
};

decoded decode(const std::string& png) {
    decoded d;
    unsigned char* out = nullptr;
    d.error = lodepng_decode24(&out, &d.width, &d.height,
                               reinterpret_cast<const unsigned char*>(png.data()), png.size());
    if (d.error == 0) d.rgb.assign(out, out + 3 * std::size_t{d.width} * d.height);
    std::free(out);
    if (png.size() > 25) d.colour_type = static_cast<unsigned char>(png[25]); // IHDR colour type
    return d;
}

enum class kind { colourful, grey, few_colours, noise };

// Bytes of a linear congruential generator: a picture that hardly compresses.
bytes noise_picture(int w, int h) {
    bytes p(3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::uint32_t state = 1;
    for (std::uint8_t& b : p) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 23);
    }
    return p;
}

bytes make_picture(kind k, int w, int h) {
    switch (k) {
    case kind::grey:
        return grey_picture(w, h);
    case kind::few_colours:
        return few_colours_picture(w, h);
    case kind::noise:
        return noise_picture(w, h);
    default:
        return colourful_picture(w, h);
    }
}

// Captures that succeed: where the PNG goes, and what it decodes to.
TEST(glimmerbox, saves_the_picture) {
    struct row {
        const char* what;
        frame_layout f;
        kind picture;
        std::vector<std::string> args;
        std::string written; // file in the working directory, or "" for standard output
        int colour_type;     // what the encoder chose: 2 RGB, 0 grey, 3 palette
    };
    const row rows[] = {
        {"padded rows to a named file",
         {16, 37, 23, 37 * 3 + 9},
         kind::colourful,
         {"shot.png"},
         "shot.png",
         2},
        {"grey picture to standard output", {16, 64, 10, 192}, kind::grey, {"-"}, "", 0},
        {"few colours to the default file",
         {20, 33, 17, 100},
         kind::few_colours,
         {},
         "Tovrik_glimmerbox.png",
         3},
        {"two hyphens name a file", {16, 5, 4, 15}, kind::colourful, {"--"}, "--", 2},
        {"hyphen and letter name a file", {16, 5, 4, 15}, kind::colourful, {"-x"}, "-x", 2},
        {"dot slash hyphen names a file", {16, 5, 4, 15}, kind::colourful, {"./-"}, "-", 2},
        {"only the first argument counts",
         {16, 5, 4, 15},
         kind::colourful,
         {"first.png", "-", "third.png"},
         "first.png",
         2},
        {"header of 3 bytes overlapping the picture", {3, 6, 2, 18}, kind::colourful, {"-"}, "", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scene s;
        ASSERT_TRUE(s.load(r.f, make_picture(r.picture, r.f.width, r.f.height)));
        const tool_result res = s.run(r.args);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.err, name_line(r.args) + header_lines(r.f) + BANNER + VERSION);
        std::string png;
        if (r.written.empty()) {
            png = res.out;
            EXPECT_TRUE(s.files().empty());
        } else {
            EXPECT_EQ(res.out, "");
            EXPECT_EQ(s.files(), std::set<std::string>{r.written});
            png = read_file(s.out(r.written)).bytes;
        }
        const decoded d = decode(png);
        ASSERT_EQ(d.error, 0u) << lodepng_error_text(d.error);
        EXPECT_EQ(d.width, static_cast<unsigned>(r.f.width));
        EXPECT_EQ(d.height, static_cast<unsigned>(r.f.height));
        EXPECT_EQ(d.rgb, rgb_by_definition(r.f, s.window));
        EXPECT_EQ(d.colour_type, r.colour_type);
    }
}

// The stand-in preloads from a directory whose name holds a space, as a
// build tree's may: LD_PRELOAD itself would split the path there.
TEST(glimmerbox, stand_in_in_a_path_with_a_space) {
    const frame_layout f{16, 5, 4, 15};
    scene s;
    const std::string dir = s.dir.file("a b");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    s.shim = dir + SHIM.substr(SHIM.rfind('/'));
    ASSERT_EQ(symlink(SHIM.c_str(), s.shim.c_str()), 0);
    ASSERT_TRUE(s.load(f, make_picture(kind::colourful, f.width, f.height)));
    const tool_result res = s.run({"-"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, name_line({"-"}) + header_lines(f) + BANNER + VERSION);
}

// A frame for a failure, and the picture in it.
struct fixture {
    frame_layout f;
    kind picture = kind::colourful;
};

// What standard error holds before a failure's own message.
enum class shown {
    nothing,      // the reader could not map the window: no line of its own
    reader_lines, // the reader's dump line (and Image line), then it refused the frame
    banner,       // the reader's lines, then banner and version: it gave a handle
};

// The file of the output name before the run, and what the failure leaves.
enum class old_file {
    none,    // there was none, and none is created
    kept,    // it keeps its content
    removed, // it is gone: a failed write or close removed it
};

std::string nothing_saved(const std::string& size) {
    return "nothing saved: the picture is " + size + " pixels\n";
}

std::string failed_write(const std::string& name) {
    return "failed to write the PNG to " + name + "\n";
}

std::string no_descriptor(const std::string& name) {
    return "nothing written to " + name + ": too many open files\n";
}

// A disk that fills up while name is written: a write cut short, then ENOSPC.
std::string filling_disk(const std::string& name) {
    return "write@" + name + ":1:short,write@" + name + ":2+:ENOSPC";
}

// Failures: the messages in order, status 1, nothing on standard output, and
// no file created; a file that was there keeps its content, or is gone where a
// failed write or close removed it. The output is chosen after the encoding,
// so one standard-output row of each kind shows that nothing goes out early.
TEST(glimmerbox, failures) {
    const fixture good{{16, 8, 4, 30}};
    const fixture refused{{16, 8, 4, 30, {0x01, 0x02}}};
    const fixture past_window{{16, 1, 65535, 100}};
    // Encoded as RGB, its filtered rows (3 MB) exceed the allocation limit given.
    const fixture big{{16, 1000, 1000, 3000}};
    // Noise of 640 x 480: the first reallocation of 1,000,000 bytes or more is
    // the one of the deflate's output, which the library's bit writer makes.
    const fixture vga{{16, 640, 480, 1920}, kind::noise};
    const std::string once = "realloc>=1000000:1:ENOMEM", always = "realloc>=1000000:1+:ENOMEM";
    const fixture huge{{16, 65535, 65535, 0}};
    const std::string problem = "problem\n" + SCALAR;
    const std::string map_failed = "problem MAP_FAILED\n" + SCALAR;
    const std::string outside =
        "problem: the picture reaches past the end of the scaler window\n" + SCALAR;
    const std::string no_picture_buffer =
        sizeof(std::size_t) < 8 ? "the picture of 12884508675 bytes is too large for this system\n"
                                : "cannot allocate 12884508675 bytes for the picture\n";
    const std::string long_name(5000, 'n');
    const std::string keep = "keep.png", shot = "shot.png", old = "old.png";
    using enum old_file;
    using enum shown;
    struct row {
        const char* what;
        fixture picture;
        std::vector<std::string> args;
        std::string message;
        std::string faults = ""; // rules for the stand-in's GLIMMER_SHIM_FAIL
        old_file before = none;
        shown first = banner;
    };
    // clang-format off
    const row rows[] = {
        {"refused marker", refused, {keep}, problem, "", kept, reader_lines},
        {"refused marker, default name", refused, {}, problem, "", kept, reader_lines},
        {"missing device", good, {keep}, map_failed, "open@/dev/mem:1+:ENOENT", kept, nothing},
        {"picture past the window", past_window, {keep}, outside, "", kept, reader_lines},
        {"width 0", {{16, 0, 4, 30}}, {keep}, nothing_saved("0x4"), "", kept},
        {"height 0", {{16, 8, 0, 30}}, {keep}, nothing_saved("8x0"), "", kept},
        {"empty name", good, {""}, ERROR_79},
        {"directory that does not exist", good, {"no/such/dir.png"}, ERROR_79},
        {"name longer than the system takes", good, {long_name}, ERROR_79},
        {"file that cannot be opened", good, {keep}, ERROR_79, "open@keep.png:1+:EACCES", kept},
        {"full device as the file", good, {"/dev/full"}, failed_write("/dev/full")},
        // A regular file that was not written completely is removed.
        {"close fails, new file", good, {shot}, failed_write(shot), "close@shot.png:1:EIO"},
        {"close fails, existing file", good, {old}, failed_write(old), "close@old.png:1:EIO", removed},
        // One spare descriptor (prlimit --nofile=5): the file is not emptied
        // before its second descriptor is had, nor before the emptying works.
        {"one spare descriptor, existing file", good, {old}, no_descriptor(old), "dup@old.png:1:EMFILE", kept},
        {"one spare descriptor, new file", good, {shot}, no_descriptor(shot), "dup@shot.png:1:EMFILE"},
        {"file that cannot be emptied", good, {old}, ERROR_79, "ftruncate@old.png:1:EIO", kept},
        {"new file that cannot be emptied", good, {shot}, ERROR_79, "ftruncate@shot.png:1:EIO"},
        {"full disk, new file", good, {shot}, failed_write(shot), filling_disk(shot)},
        {"full disk, existing file", good, {old}, failed_write(old), filling_disk(old), removed},
        {"disk full at once", good, {old}, failed_write(old), "write@old.png:1+:ENOSPC", removed},
        {"encoder out of memory", big, {keep}, ERROR_83, "malloc>=2000000:1+:ENOMEM", kept},
        // The encoder's deflate goes on after these; its stream would be spoilt.
        {"a reallocation fails once, file", vga, {keep}, ERROR_83, once, kept},
        {"a reallocation fails once, standard output", vga, {"-"}, ERROR_83, once},
        {"reallocations fail always, file", vga, {keep}, ERROR_83, always, kept},
        {"reallocations fail always, standard output", vga, {"-"}, ERROR_83, always},
        // The library goes on after allocations of no bytes that fail (its
        // copies of no unknown chunks, before the deflate): errno still tells.
        {"allocations of no bytes fail", good, {keep}, ERROR_83, "malloc<=0:1+:ENOMEM", kept},
        {"no picture buffer", huge, {keep}, no_picture_buffer, "calloc>=1000000000:1:ENOMEM", kept},
    };
    // clang-format on
    const std::string old_content = "an earlier capture\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const frame_layout& f = r.picture.f;
        scene s;
        ASSERT_TRUE(
            s.load(f, make_picture(r.picture.picture, f.width, f.line == 0 ? 1 : f.height)));
        const std::string output = r.args.empty() ? "Tovrik_glimmerbox.png" : r.args[0];
        if (r.before != none) {
            ASSERT_TRUE(write_file(s.out(output), old_content));
        }
        std::vector<std::string> env;
        if (!r.faults.empty()) env.push_back("GLIMMER_SHIM_FAIL=" + r.faults);
        const tool_result res = s.run(r.args, env);
        EXPECT_EQ(res.status, 1);
        const std::string first = r.first == nothing        ? ""
                                  : r.first == reader_lines ? header_lines(f)
                                                            : header_lines(f) + BANNER + VERSION;
        EXPECT_EQ(res.err, name_line(r.args) + first + r.message);
        EXPECT_TRUE(res.out.empty()) << res.out.size() << " bytes on standard output";
        const bool kept_file = r.before == kept;
        EXPECT_EQ(s.files(), kept_file ? std::set<std::string>{output} : std::set<std::string>{});
        if (kept_file) {
            EXPECT_EQ(read_file(s.out(output)).bytes, old_content);
        }
    }
}

// Killed while encoding (as by the out-of-memory killer): nothing has been
// written, an existing file is left as it was.
TEST(glimmerbox, killed_while_encoding) {
    const frame_layout vga{16, 640, 480, 1920};
    const std::string old_content = "an earlier capture\n";
    for (const char* name : {"keep.png", "-"}) {
        SCOPED_TRACE(name);
        scene s;
        ASSERT_TRUE(s.load(vga, noise_picture(vga.width, vga.height)));
        ASSERT_TRUE(write_file(s.out("keep.png"), old_content));
        const tool_result res = s.run({name}, {"GLIMMER_SHIM_FAIL=realloc>=1000000:1:kill"});
        EXPECT_EQ(res.signal, SIGKILL);
        EXPECT_EQ(res.err, name_line({name}) + header_lines(vga) + BANNER + VERSION);
        EXPECT_TRUE(res.out.empty()) << res.out.size() << " bytes on standard output";
        EXPECT_EQ(s.files(), std::set<std::string>{"keep.png"});
        EXPECT_EQ(read_file(s.out("keep.png")).bytes, old_content);
    }
}

// A failed write or close through a symbolic link keeps the link and empties
// the file it points to; through one of two hard links it removes that name and
// empties the file under the other. No part of the PNG is left anywhere.
TEST(glimmerbox, failed_output_through_links) {
    const frame_layout f{16, 8, 4, 30};
    const std::string old_content(200000, 'o');
    const std::string full_disk = "write@name.png:1:short,write@name.png:2+:ENOSPC";
    const std::string failed_close = "close@name.png:1:EIO";
    struct row {
        const char* what;
        bool symbolic;
        std::string faults;
        std::set<std::string> files; // after the run
    };
    const row rows[] = {
        {"write fails, symbolic link", true, full_disk, {"name.png", "file.png"}},
        {"write fails, second hard link", false, full_disk, {"file.png"}},
        {"close fails, symbolic link", true, failed_close, {"name.png", "file.png"}},
        {"close fails, second hard link", false, failed_close, {"file.png"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scene s;
        ASSERT_TRUE(s.load(f, colourful_picture(f.width, f.height)));
        ASSERT_TRUE(write_file(s.out("file.png"), old_content));
        ASSERT_EQ(r.symbolic ? symlink("file.png", s.out("name.png").c_str())
                             : link(s.out("file.png").c_str(), s.out("name.png").c_str()),
                  0);
        const tool_result res = s.run({"name.png"}, {"GLIMMER_SHIM_FAIL=" + r.faults});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, name_line({"name.png"}) + header_lines(f) + BANNER + VERSION +
                               "failed to write the PNG to name.png\n");
        EXPECT_EQ(s.files(), r.files);
        const file_content left = read_file(s.out("file.png"));
        EXPECT_TRUE(left.ok);
        EXPECT_EQ(left.bytes, "");
        if (r.symbolic) {
            char target[64] = {};
            EXPECT_EQ(readlink(s.out("name.png").c_str(), target, sizeof target - 1), 8);
            EXPECT_STREQ(target, "file.png");
        }
    }
}

// A signal that would end a capture (raised by the stand-in at a chosen call)
// leaves the whole PNG or none of it: while a regular file is written, and
// undone after a failure, every signal that can wait waits, and then ends the
// program as usual, after the failure's message. Before the file is opened it
// ends the program at once, and an existing file is kept.
TEST(glimmerbox, signal_leaves_whole_png_or_none) {
    const frame_layout f{16, 8, 4, 30};
    // The encoder reallocates a million bytes or more only for a larger picture.
    const frame_layout vga{16, 640, 480, 1920};
    const std::string old_content = "an earlier capture\n";
    const std::string failed = failed_write("shot.png");
    enum class left { whole_png, nothing, old_file };
    using enum left;
    struct row {
        const char* what;
        std::string faults;
        int signal;
        left result;
        bool existing = false;    // shot.png is there before the run
        std::string message = ""; // the failure's message, before the signal's effect
    };
    // clang-format off
    const row rows[] = {
        {"at the open", "open@shot.png:1:SIGTERM", SIGTERM, whole_png},
        {"in the middle of the PNG", "write@shot.png:1:short,write@shot.png:2:SIGINT", SIGINT, whole_png},
        {"in the middle, over an existing file", "write@shot.png:1:short,write@shot.png:2:SIGHUP", SIGHUP, whole_png, true},
        {"at the close", "close@shot.png:1:SIGTERM", SIGTERM, whole_png},
        {"then the close fails", "write@shot.png:1:SIGHUP,close@shot.png:1:EIO", SIGHUP, nothing, true, failed},
        {"then the disk fills", "open@shot.png:1:SIGINT,write@shot.png:1+:ENOSPC", SIGINT, nothing, true, failed},
        {"while encoding", "realloc>=1000000:1:SIGTERM", SIGTERM, old_file, true},
        // Signals that end a process but come from no key or session.
        {"SIGUSR1 in the middle", "write@shot.png:1:short,write@shot.png:2:SIGUSR1", SIGUSR1, whole_png, true},
        {"SIGUSR2 at the duplicate", "dup@shot.png:1:SIGUSR2", SIGUSR2, whole_png, true},
        {"SIGALRM at the emptying", "ftruncate@shot.png:1:SIGALRM", SIGALRM, whole_png, true},
        {"SIGRTMIN at the close", "close@shot.png:1:SIGRTMIN", SIGRTMIN, whole_png},
        {"SIGPWR, then the disk fills", "open@shot.png:1:SIGPWR,write@shot.png:1+:ENOSPC", SIGPWR, nothing, true, failed},
        {"SIGUSR1, then no spare descriptor", "open@shot.png:1:SIGUSR1,dup@shot.png:1:EMFILE", SIGUSR1, old_file, true, no_descriptor("shot.png")},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scene s;
        const frame_layout& layout = r.faults.starts_with("realloc") ? vga : f;
        ASSERT_TRUE(s.load(layout, noise_picture(layout.width, layout.height)));
        if (r.existing) {
            ASSERT_TRUE(write_file(s.out("shot.png"), old_content));
        }
        const tool_result res = s.run({"shot.png"}, {"GLIMMER_SHIM_FAIL=" + r.faults});
        EXPECT_EQ(res.signal, r.signal);
        EXPECT_EQ(res.err,
                  name_line({"shot.png"}) + header_lines(layout) + BANNER + VERSION + r.message);
        EXPECT_TRUE(res.out.empty());
        switch (r.result) {
        case whole_png: {
            EXPECT_EQ(s.files(), std::set<std::string>{"shot.png"});
            const decoded d = decode(read_file(s.out("shot.png")).bytes);
            ASSERT_EQ(d.error, 0u) << lodepng_error_text(d.error);
            EXPECT_EQ(d.rgb, rgb_by_definition(layout, s.window));
            break;
        }
        case nothing:
            EXPECT_TRUE(s.files().empty());
            break;
        case old_file:
            EXPECT_EQ(s.files(), std::set<std::string>{"shot.png"});
            EXPECT_EQ(read_file(s.out("shot.png")).bytes, old_content);
            break;
        }
    }
}

// A FIFO is written as before: a signal in the middle ends the program at
// once, and the reader has the part written until then.
TEST(glimmerbox, signal_while_writing_a_fifo) {
    const frame_layout f{16, 8, 4, 30};
    scene s;
    ASSERT_TRUE(s.load(f, noise_picture(f.width, f.height)));
    const tool_result whole = s.run({"-"});
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(mkfifo(s.out("pipe").c_str(), 0644), 0);
    tool_process child =
        start_tool(scene::command({"pipe"}),
                   s.options({"GLIMMER_SHIM_FAIL=write@pipe:1:short,write@pipe:2:SIGTERM"}));
    ASSERT_GT(child.pid, 0) << child.failure;
    // Waits for the writer's open.
    const unique_fd reader(open(s.out("pipe").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(reader.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    const tool_result res = finish_tool(child);
    EXPECT_EQ(res.signal, SIGTERM);
    EXPECT_EQ(got, whole.out.substr(0, whole.out.size() - 1));
}

// A name swapped for a symbolic link to another file while the PNG is being
// written (just before a write fails): the file written is emptied through its
// descriptor, under the name it was moved to, and the other file is untouched.
TEST(glimmerbox, failed_write_with_the_name_swapped) {
    scene s;
    const frame_layout f{16, 8, 4, 30};
    ASSERT_TRUE(s.load(f, colourful_picture(f.width, f.height)));
    ASSERT_TRUE(write_file(s.out("other.png"), "another file\n"));
    const tool_result res =
        s.run({"name.png"}, {"GLIMMER_SHIM_FAIL=write@name.png:1:short,write@name.png:2:ENOSPC",
                             "GLIMMER_SHIM_SWAP=other.png"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, name_line({"name.png"}) + header_lines(f) + BANNER + VERSION +
                           "failed to write the PNG to name.png\n");
    EXPECT_EQ(s.files(), (std::set<std::string>{"name.png", "name.png.moved", "other.png"}));
    EXPECT_EQ(read_file(s.out("other.png")).bytes, "another file\n");
    const file_content written = read_file(s.out("name.png.moved"));
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.bytes, "");
    char target[64] = {};
    EXPECT_EQ(readlink(s.out("name.png").c_str(), target, sizeof target - 1), 9);
    EXPECT_STREQ(target, "other.png");
}

// A file-size limit (ulimit -f) reached while writing is a failed write like
// any other: its message and status 1, not a death by SIGXFSZ, and no partial
// file left. For "-" the limit bites where standard output is a regular file,
// which keeps what went to it before.
TEST(glimmerbox, file_size_limit) {
    const frame_layout f{16, 8, 4, 30};
    const long long limit = 40;
    for (const std::string name : {"shot.png", "-"}) {
        SCOPED_TRACE(name);
        scene s;
        ASSERT_TRUE(s.load(f, colourful_picture(f.width, f.height)));
        tool_options opts = s.options({});
        opts.stdout_path = s.dir.file("stdout");
        opts.file_size_limit = limit;
        const tool_result res = run_tool(scene::command({name}), opts);
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, name_line({name}) + header_lines(f) + BANNER + VERSION +
                               "failed to write the PNG to " +
                               (name == "-" ? "standard output" : name) + "\n");
        EXPECT_TRUE(s.files().empty());
        EXPECT_EQ(read_file(opts.stdout_path).bytes.size(), name == "-" ? limit : 0);
    }
}

// Standard output that cannot take the PNG is a failure, not a success: a
// full device, and a pipe whose reader has gone (no death by SIGPIPE).
TEST(glimmerbox, failed_standard_output) {
    scene s;
    const frame_layout f{16, 8, 4, 30};
    ASSERT_TRUE(s.load(f, colourful_picture(8, 4)));
    const std::string expected = name_line({"-"}) + header_lines(f) + BANNER + VERSION +
                                 "failed to write the PNG to standard output\n";
    const tool_result full = s.run({"-"}, {}, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, expected);
    const tool_result gone = s.run({"-"}, {}, "", true);
    EXPECT_EQ(gone.signal, 0);
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, expected);
}

// A non-blocking standard output whose reader is slower than the pipe: the
// writes that find the pipe full wait for room, and the whole PNG arrives.
TEST(glimmerbox, non_blocking_standard_output) {
    scene s;
    const frame_layout f{16, 300, 300, 900}; // a PNG of about 270 KB, the pipe holds 64 KiB
    ASSERT_TRUE(s.load(f, noise_picture(f.width, f.height)));
    tool_options opts = s.options({});
    opts.stdout_nonblock = true;
    tool_process child = start_tool(scene::command({"-"}), opts);
    ASSERT_GT(child.pid, 0) << child.failure;
    std::string png;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(child.out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        png.append(buf, static_cast<std::size_t>(n));
        usleep(1000);
    }
    child.out.reset();
    const tool_result res = finish_tool(child);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, name_line({"-"}) + header_lines(f) + BANNER + VERSION);
    EXPECT_GT(png.size(), 65536u);
    const decoded d = decode(png);
    ASSERT_EQ(d.error, 0u) << lodepng_error_text(d.error);
    EXPECT_EQ(d.rgb, rgb_by_definition(f, s.window));
}

// Names of any length are held; one just under the system's limit is saved.
TEST(glimmerbox, long_output_name) {
    scene s;
    const frame_layout f{16, 3, 2, 9};
    ASSERT_TRUE(s.load(f, colourful_picture(3, 2)));
    std::string name;
    while (name.size() + 201 < 4095 - 8) {
        name += std::string(200, 'd') + "/";
        ASSERT_EQ(mkdir(s.out(name).c_str(), 0755), 0);
    }
    name += std::string(4095 - name.size(), 'f');
    ASSERT_EQ(name.size(), 4095u);
    const tool_result res = s.run({name});
    EXPECT_EQ(res.status, 0) << res.err.substr(res.err.size() - 200);
    EXPECT_EQ(res.err, name_line({name}) + header_lines(f) + BANNER + VERSION);
    const decoded d = decode(read_file_in(s.cwd, name).bytes);
    EXPECT_EQ(d.error, 0u);
    EXPECT_EQ(d.rgb, rgb_by_definition(f, s.window));

    // The whole path is longer than the system takes, so the tree is taken down
    // relative to the working directory, deepest first.
    const unique_fd dir(open(s.cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.get(), 0);
    EXPECT_EQ(unlinkat(dir.get(), name.c_str(), 0), 0);
    for (std::size_t end = name.rfind('/'); end != std::string::npos && end > 0;
         end = name.rfind('/', end - 1))
        EXPECT_EQ(unlinkat(dir.get(), name.substr(0, end).c_str(), AT_REMOVEDIR), 0);
}

// The file is created or truncated like fopen's "wb": mode 0666 less the umask.
TEST(glimmerbox, file_mode_follows_umask_and_truncates) {
    scene s;
    const frame_layout f{16, 3, 2, 9};
    ASSERT_TRUE(s.load(f, colourful_picture(3, 2)));
    ASSERT_TRUE(write_file(s.out("old.png"), std::string(100000, 'x')));
    const mode_t saved = umask(002);
    const tool_result created = s.run({"new.png"});
    const tool_result truncated = s.run({"old.png"});
    umask(saved);
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(truncated.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(s.out("new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    const std::string png = read_file(s.out("old.png")).bytes;
    EXPECT_EQ(png, read_file(s.out("new.png")).bytes);
    EXPECT_EQ(decode(png).rgb, rgb_by_definition(f, s.window));
}

// The version tag stands in the program's data as it is.
TEST(glimmerbox, carries_version_tag) {
    const file_content program = read_file(TOOL);
    ASSERT_TRUE(program.ok);
    EXPECT_NE(program.bytes.find(std::string("$VER:Glimmerbox190509") + '\0'), std::string::npos);
}

} // namespace
