// SPDX-License-Identifier: MIT
// keyjolt's single-instance lock with real processes, each test under a
// private tmpfs on /run. The stand-in really sleeps where a copy must hold
// its lock for a while (on Enter pauses).
#include "run_tool.h"
#include "shim_log.h"
#include "test_keyjolt_sandbox.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/securebits.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Sixty Enters: the first copy holds its lock for thirty seconds of real pauses,
// far longer than a busy machine needs for the checks; it is killed when the test ends.
constexpr char long_text[] = "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n"
                             "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n"
                             "\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n";

// Waits until the copy has written its first key event, so it holds the
// lock; false when it ended before or did not get there within a minute.
bool wait_until_typing(shim_process& copy) {
    for (int i = 0; i < 12000; ++i) {
        if (!starting_with(copy.log(), "event").empty()) return true;
        if (!copy.process.running()) return false;
        usleep(5000);
    }
    return false;
}

// A copy of keyjolt typing long_text in the background, the stand-in
// sleeping for real.
struct typing_copy : shim_process {
    typing_copy() : shim_process({KEYJOLT_PATH, long_text}, {.real_sleep = true}) {}
};

struct keyjolt_run {
    tool_result result;
    lines events; // the key and sync records it wrote
    bool opened_device = false;
};

keyjolt_run run_keyjolt(const std::string& path, const lines& args,
                        const shim_settings& settings = {}, const tool_options& opts = {}) {
    lines argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    const shim_run run = run_with_shim(argv, settings, opts);
    const lines logged = without_stamps(run.log);
    return {run.result, starting_with(logged, "event"),
            !starting_with(logged, "open /dev/uinput").empty()};
}

const lines typed_a{"event EV_KEY 30 1", "event EV_SYN 0 0", "event EV_KEY 30 0",
                    "event EV_SYN 0 0"};

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A directory of links to keyjolt under other names, removed afterwards.
struct link_dir {
    temp_dir dir;
    // The link's path, or empty when it could not be made.
    std::string add(const std::string& name) const {
        const std::string link = dir.file(name);
        if (dir.path.empty() || symlink(KEYJOLT_PATH, link.c_str()) != 0) return {};
        return link;
    }
};

// While it lives, the programs this process starts run as user 0 without any
// of root's capabilities (the kernel grants none at their exec), so that other
// users' files are to them what they are to any other user. why says what
// failed when that cannot be had.
struct children_without_privileges {
    int saved = -1;
    std::string why;
    children_without_privileges() {
        saved = prctl(PR_GET_SECUREBITS);
        if (saved < 0 || prctl(PR_SET_SECUREBITS, saved | SECBIT_NOROOT) != 0)
            why = std::string("prctl PR_SET_SECUREBITS SECBIT_NOROOT: ") + std::strerror(errno);
    }
    ~children_without_privileges() {
        if (why.empty()) prctl(PR_SET_SECUREBITS, saved);
    }
    children_without_privileges(const children_without_privileges&) = delete;
    children_without_privileges& operator=(const children_without_privileges&) = delete;
};

// The owner of the read-only lock file, a user other than the one who runs keyjolt.
constexpr uid_t other_user = 65534;

class KeyjoltLock : public testing::Test {
  protected:
    void SetUp() override { enter(false); }
    void enter(bool read_only) {
        const run_sandbox box = enter_private_run(read_only);
        if (!box.ok)
            GTEST_SKIP() << "the lock is not checked: its tests start copies of keyjolt that lock "
                            "in a private tmpfs on /run, and there is none: "
                         << box.why;
        run_dir = box.run_dir;
    }
    std::string run_dir;
};

TEST_F(KeyjoltLock, SecondCopyEndsAtOnceAndTypesNothing) {
    typing_copy first;
    ASSERT_TRUE(wait_until_typing(first));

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
    EXPECT_TRUE(first.process.running());
}

TEST_F(KeyjoltLock, CopyUnderAnotherNameIsNotExcluded) {
    typing_copy first;
    ASSERT_TRUE(wait_until_typing(first));

    link_dir dir;
    const std::string other = dir.add("keyjolt-two");
    ASSERT_FALSE(other.empty());
    const keyjolt_run second = run_keyjolt(other, {"a"});
    EXPECT_EQ(second.result.status, 0) << second.result.err;
    EXPECT_EQ(second.events, typed_a);
    EXPECT_EQ(second.result.out, "");
    EXPECT_TRUE(exists(run_dir + "/keyjolt-two.pid"));
    EXPECT_TRUE(first.process.running());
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
    tool_options opts;
    opts.closed_stderr = true;
    const keyjolt_run run = run_keyjolt(KEYJOLT_PATH, {"a"}, {.fail = "event:1:EIO"}, opts);
    EXPECT_EQ(run.result.status, 1);
    struct stat st;
    ASSERT_EQ(stat((run_dir + "/keyjolt.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(KeyjoltLock, LongInvocationNames) {
    link_dir dir;
    // A name of 200 bytes: the lock file carries the whole of it.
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
    tool_options opts;
    opts.argv0 = std::string(PATH_MAX + 100, 'x');
    const keyjolt_run typed = run_keyjolt(KEYJOLT_PATH, {"a"}, {}, opts);
    EXPECT_EQ(typed.result.status, 0) << typed.result.err;
    EXPECT_EQ(typed.events, typed_a);
    EXPECT_FALSE(exists(run_dir + "/keyjolt.pid")) << "ran under its file's own name";
}

// Root ran keyjolt first, and a user who may write /dev/uinput but not root's
// lock file (0644) runs it now: the file opens read-only, which carries the lock
// just as well, so two such copies still exclude each other.
TEST_F(KeyjoltLock, LockFileThatIsOnlyReadableStillExcludes) {
    const std::string lock = run_dir + "/keyjolt.pid";
    {
        const unique_fd fd(open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        ASSERT_GE(fd.get(), 0) << std::strerror(errno);
        ASSERT_EQ(fchown(fd.get(), other_user, other_user), 0) << std::strerror(errno);
        ASSERT_EQ(fchmod(fd.get(), 0644), 0) << std::strerror(errno);
    }
    const children_without_privileges unprivileged;
    if (!unprivileged.why.empty())
        GTEST_SKIP() << "keyjolt cannot be run without root's privileges here: "
                     << unprivileged.why;
    {
        typing_copy first;
        ASSERT_TRUE(wait_until_typing(first));
        const keyjolt_run second = run_keyjolt(KEYJOLT_PATH, {"a"});
        EXPECT_EQ(second.result.status, 255);
        EXPECT_FALSE(second.opened_device);
        EXPECT_EQ(second.result.err, "");
        EXPECT_TRUE(first.process.running());
    }
    // The first copy is gone, and its lock with it.
    const keyjolt_run typed = run_keyjolt(KEYJOLT_PATH, {"a"});
    EXPECT_EQ(typed.result.status, 0) << typed.result.err;
    EXPECT_EQ(typed.events, typed_a);
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other_user);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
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
    typing_copy first;
    ASSERT_TRUE(wait_until_typing(first));
    const keyjolt_run second = run_keyjolt(KEYJOLT_PATH, {"a"});
    EXPECT_EQ(second.result.status, 0);
    EXPECT_EQ(second.events, typed_a);
}

} // namespace
