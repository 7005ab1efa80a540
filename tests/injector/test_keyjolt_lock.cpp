// keyjolt's single-instance lock with real processes, each test under a
// private tmpfs on /run. The stand-in really sleeps where a copy must hold
// its lock for a while (on Enter pauses).
#include "run_tool.h"
#include "shim_log.h"
#include "test_keyjolt_sandbox.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Sixty Enters: the first copy holds its lock for thirty seconds of real pauses,
// far longer than a busy machine needs for the checks; it is killed when the test ends.
constexpr char long_text[] = "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n"
                             "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n"
                             "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n";

// A copy of keyjolt started in the background; killed and reaped if still
// running when the owner goes.
struct background_run {
    pid_t pid = -1;
    shim_log log;

    background_run() = default;
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;
    ~background_run() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // True while the process has not ended.
    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0) return true;
        pid = -1;
        return false;
    }

    // Waits until the copy has written its first key event, so it holds the
    // lock; false when it ended before or did not get there within a minute.
    bool wait_until_typing() {
        for (int i = 0; i < 12000; ++i) {
            if (!starting_with(log.lines(), "event").empty()) return true;
            if (!running()) return false;
            usleep(5000);
        }
        return false;
    }
};

// Starts path (argv[0] as invocation name, behind the launcher, if any) with
// text, the stand-in preloaded and sleeping for real; output is discarded.
void start(background_run& run, const std::string& path, const char* text) {
    shim_settings settings;
    settings.real_sleep = true;
    const lines env = shim_env(run.log, settings);
    lines words = tool_launcher();
    words.push_back(path);
    words.push_back(text);
    run.pid = fork();
    if (run.pid != 0) return;
    for (const std::string& e : env) {
        const std::size_t eq = e.find('=');
        const std::string name = e.substr(0, eq), value = e.substr(eq + 1);
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

struct keyjolt_run {
    tool_result result;
    lines events; // the key and sync records it wrote
    bool opened_device = false;
};

keyjolt_run run_keyjolt(const std::string& path, const lines& args) {
    shim_log log;
    tool_options opts;
    opts.env = shim_env(log);
    lines argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    keyjolt_run run;
    run.result = run_tool(argv, opts);
    const lines logged = without_stamps(log.lines());
    run.events = starting_with(logged, "event");
    run.opened_device = !starting_with(logged, "open /dev/uinput").empty();
    return run;
}

const lines typed_a{"event EV_KEY 30 1", "event EV_SYN 0 0", "event EV_KEY 30 0",
                    "event EV_SYN 0 0"};

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A directory of links to keyjolt under other names, removed afterwards.
struct link_dir {
    std::string path;
    std::vector<std::string> links;
    link_dir() {
        char dir[] = "/tmp/keyjolt-lock-XXXXXX";
        if (mkdtemp(dir) != nullptr) path = dir;
    }
    ~link_dir() {
        for (const std::string& l : links)
            unlink(l.c_str());
        if (!path.empty()) rmdir(path.c_str());
    }
    // The link's path, or empty when it could not be made.
    std::string add(const std::string& name) {
        const std::string link = path + "/" + name;
        if (path.empty() || symlink(KEYJOLT_PATH, link.c_str()) != 0) return {};
        links.push_back(link);
        return link;
    }
};

class KeyjoltLock : public testing::Test {
  protected:
    void SetUp() override { enter(false); }
    void enter(bool read_only) {
        const run_sandbox box = enter_private_run(read_only);
        if (!box.ok) GTEST_SKIP() << "no private /run for the lock tests: " << box.why;
        run_dir = box.run_dir;
    }
    std::string run_dir;
};

TEST_F(KeyjoltLock, SecondCopyEndsAtOnceAndTypesNothing) {
    background_run first;
    start(first, KEYJOLT_PATH, long_text);
    ASSERT_TRUE(first.wait_until_typing());

    link_dir dir;
    const std::string elsewhere = dir.add("keyjolt"); // same name, other directory
    ASSERT_FALSE(elsewhere.empty());
    for (const std::string& path : {std::string(KEYJOLT_PATH), elsewhere}) {
        SCOPED_TRACE(path);
        const keyjolt_run second = run_keyjolt(path, {"a"});
        EXPECT_EQ(second.result.status, 255);
        EXPECT_FALSE(second.opened_device);
        EXPECT_EQ(second.result.out, "");
        EXPECT_EQ(second.result.err, "");
    }
    // The first copy was still typing, so the refusals were its lock's doing.
    EXPECT_TRUE(first.running());
}

TEST_F(KeyjoltLock, CopyUnderAnotherNameIsNotExcluded) {
    background_run first;
    start(first, KEYJOLT_PATH, long_text);
    ASSERT_TRUE(first.wait_until_typing());

    link_dir dir;
    const std::string other = dir.add("keyjolt-two");
    ASSERT_FALSE(other.empty());
    const keyjolt_run second = run_keyjolt(other, {"a"});
    EXPECT_EQ(second.result.status, 0) << second.result.err;
    EXPECT_EQ(second.events, typed_a);
    EXPECT_EQ(second.result.out, "");
    EXPECT_TRUE(exists(run_dir + "/keyjolt-two.pid"));
    EXPECT_TRUE(first.running());
}

TEST_F(KeyjoltLock, LockFileIsCreatedEmptyAndLeftBehind) {
    const mode_t old_mask = umask(0);
    const keyjolt_run bare = run_keyjolt(KEYJOLT_PATH, {});
    umask(old_mask);
    EXPECT_EQ(bare.result.status, 255);
    EXPECT_FALSE(bare.opened_device);
    EXPECT_EQ(bare.result.err, "");

    const std::string lock = run_dir + "/keyjolt.pid";
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(st.st_size, 0);

    // A lock file from an earlier run neither blocks nor gets truncated.
    std::ofstream(lock) << "4242\n";
    const keyjolt_run typed = run_keyjolt(KEYJOLT_PATH, {"a"});
    EXPECT_EQ(typed.result.status, 0) << typed.result.err;
    EXPECT_EQ(typed.events, typed_a);
    std::string content;
    std::getline(std::ifstream(lock), content);
    EXPECT_EQ(content, "4242");
}

// With standard error closed, the lock file would be descriptor 2 and take the
// failure message; it stays empty.
TEST_F(KeyjoltLock, MessageWithStandardErrorClosedStaysOutOfTheLockFile) {
    shim_log log;
    shim_settings settings;
    settings.fail = "event:1:EIO";
    tool_options opts;
    opts.env = shim_env(log, settings);
    opts.closed_stderr = true;
    const tool_result run = run_tool({KEYJOLT_PATH, "a"}, opts);
    EXPECT_EQ(run.status, 1);
    struct stat st;
    ASSERT_EQ(stat((run_dir + "/keyjolt.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(KeyjoltLock, LongInvocationNames) {
    link_dir dir;
    // Longer than the classic 100-byte lock path holds: locked under its full name.
    const std::string name200(200, 'k');
    const std::string long_link = dir.add(name200);
    ASSERT_FALSE(long_link.empty());
    const keyjolt_run bare = run_keyjolt(long_link, {});
    EXPECT_EQ(bare.result.status, 255);
    EXPECT_TRUE(exists(run_dir + "/" + name200 + ".pid"));

    // With ".pid" the longest file name is too long for the system: unlocked,
    // still typing, silently.
    const std::string name255(255, 'j');
    const std::string longest = dir.add(name255);
    ASSERT_FALSE(longest.empty());
    const keyjolt_run typed = run_keyjolt(longest, {"a"});
    EXPECT_EQ(typed.result.status, 0) << typed.result.err;
    EXPECT_EQ(typed.events, typed_a);
    EXPECT_EQ(typed.result.err, "");
}

TEST_F(KeyjoltLock, NameLongerThanAnyPathStillTypes) {
    shim_log log;
    const lines env = shim_env(log);
    std::string name(PATH_MAX + 100, 'x');
    // Behind a launcher (a user-mode emulator) the name goes in with its -0
    // option; otherwise straight as argv[0].
    lines words = tool_launcher();
    if (!words.empty()) words.insert(words.end(), {"-0", name});
    words.insert(words.end(), {words.empty() ? name : KEYJOLT_PATH, "a"});
    const std::string program = tool_launcher().empty() ? KEYJOLT_PATH : words[0];
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(starting_with(without_stamps(log.lines()), "event"), typed_a);
    EXPECT_FALSE(exists(run_dir + "/keyjolt.pid")) << "ran under its file's own name";
}

class KeyjoltNoLock : public KeyjoltLock {
  protected:
    void SetUp() override { enter(true); }
};

TEST_F(KeyjoltNoLock, RunThatCannotCreateItsLockFileStillTypes) {
    const keyjolt_run typed = run_keyjolt(KEYJOLT_PATH, {"a"});
    EXPECT_EQ(typed.result.status, 0) << typed.result.err;
    EXPECT_EQ(typed.events, typed_a);
    EXPECT_EQ(typed.result.out, "");
    EXPECT_EQ(typed.result.err, "");
    EXPECT_FALSE(exists(run_dir + "/keyjolt.pid"));

    // Without a lock nothing keeps a second copy away.
    background_run first;
    start(first, KEYJOLT_PATH, long_text);
    ASSERT_TRUE(first.wait_until_typing());
    const keyjolt_run second = run_keyjolt(KEYJOLT_PATH, {"a"});
    EXPECT_EQ(second.result.status, 0);
    EXPECT_EQ(second.events, typed_a);
}

} // namespace
