// SPDX-License-Identifier: MIT
// The virtual keyboard against the preloaded uinput stand-in: a probe program
// runs the ev_ functions and the stand-in's log shows what the kernel saw.
#include "run_tool.h"
#include "shim_log.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <linux/input.h>
#include <string>
#include <sys/time.h>
#include <utility>
#include <vector>

namespace {

using lines = std::vector<std::string>;

shim_run run_probe(const lines& ops, const shim_settings& settings = {}) {
    lines argv{EV_PROBE_PATH};
    argv.insert(argv.end(), ops.begin(), ops.end());
    return run_with_shim(argv, settings);
}

shim_settings failing(const std::string& rules) {
    shim_settings s;
    s.fail = rules;
    return s;
}

shim_settings real_clock() {
    shim_settings s;
    s.fake_clock = false;
    return s;
}

long long time_of_day_seconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now.tv_sec;
}

// What every successful set-up writes, in order, the settle time included.
lines setup_log() {
    lines l = device_setup_log();
    l.push_back("sleep 50000");
    return l;
}

lines concat(lines a, const lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string event_size = std::to_string(sizeof(input_event));

// The log of key records {code, value}, each followed by its sync record.
lines synced(std::initializer_list<std::pair<int, int>> keys) {
    lines l;
    for (const auto& [code, value] : keys) {
        l.push_back("event EV_KEY " + std::to_string(code) + " " + std::to_string(value));
        l.push_back("event EV_SYN 0 0");
    }
    return l;
}

const lines shifted_a_click = synced({{42, 1}, {30, 1}, {30, 0}, {42, 0}});
const lines plain_a_click = synced({{30, 1}, {30, 0}});

TEST(VirtualKeyboard, SetUpClickAndTeardownInExactOrder) {
    const shim_run run = run_probe({"create", "click", "30", "destroy"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, "create ok\nclick " + event_size + "\ndestroy done\n");
    // The settle sleep comes after UI_DEV_CREATE and before the first event;
    // teardown is UI_DEV_DESTROY then close, with nothing in between.
    EXPECT_EQ(without_stamps(run.log),
              concat(concat(setup_log(), plain_a_click), {"ioctl UI_DEV_DESTROY", "close"}));
}

struct click_case {
    const char* what;
    const char* key;
    lines records;
};

const click_case click_cases[] = {
    {"shifted A", "0x1001e", shifted_a_click},
    {"plain a", "30", plain_a_click},
    {"bits 12..15 ignored", "0xf01e", plain_a_click},
    {"high bits without Shift ignored", "0x7ffef01e", plain_a_click},
    {"high bits with Shift ignored", "0x8001001e", shifted_a_click},
    {"no key is still written", "0", synced({{0, 1}, {0, 0}})},
    {"code bits all set", "-1", synced({{42, 1}, {4095, 1}, {4095, 0}, {42, 0}})},
};

TEST(VirtualKeyboard, ClickWritesOneRecordPerWriteWithItsSync) {
    for (const click_case& c : click_cases) {
        const shim_run run = run_probe({"open", "click", c.key});
        EXPECT_EQ(run.result.out, "open ok\nclick " + event_size + "\n") << c.what;
        EXPECT_EQ(without_stamps(starting_with(run.log, "event ")), c.records) << c.what;
        // Nothing but whole event records went to the device.
        EXPECT_EQ(run.log.size(), 1 + c.records.size()) << c.what;
    }
}

struct key_case {
    const char* what;
    const char* key;
    const char* value;
    lines records;
};

const key_case key_cases[] = {
    {"press", "30", "1", synced({{30, 1}})},
    {"release", "30", "0", synced({{30, 0}})},
    {"shifted press", "0x1001e", "1", synced({{42, 1}, {30, 1}})},
    {"shifted release", "0x1001e", "0", synced({{30, 0}, {42, 0}})},
    {"any non-zero value presses Shift", "0x1001e", "2", synced({{42, 1}, {30, 2}})},
};

TEST(VirtualKeyboard, KeyPressAndReleaseRecords) {
    for (const key_case& c : key_cases) {
        const shim_run run = run_probe({"open", "key", c.key, c.value});
        EXPECT_EQ(run.result.out, "open ok\nkey " + event_size + "\n") << c.what;
        EXPECT_EQ(without_stamps(starting_with(run.log, "event ")), c.records) << c.what;
    }
}

TEST(VirtualKeyboard, EmitCutsTypeAndCodeTo16BitsAndKeepsTheValue) {
    const shim_run run =
        run_probe({"open", "emit", "0x10001", "0x1001e", "-7", "emit", "0", "0", "0", "syn"});
    EXPECT_EQ(run.result.out, "open ok\nemit " + event_size + "\nemit " + event_size + "\nsyn " +
                                  event_size + "\n");
    EXPECT_EQ(without_stamps(starting_with(run.log, "event ")),
              (lines{"event EV_KEY 30 -7", "event EV_SYN 0 0", "event EV_SYN 0 0"}));
}

TEST(VirtualKeyboard, EachEventIsStampedWithItsOwnClockReading) {
    // The stand-in's clock advances one microsecond per reading.
    const shim_run fake = run_probe({"open", "click", "0x1001e"});
    lines stamps;
    for (const std::string& line : starting_with(fake.log, "event "))
        stamps.push_back(stamp_of(line));
    EXPECT_EQ(stamps, (lines{"1700000000.000001", "1700000000.000002", "1700000000.000003",
                             "1700000000.000004", "1700000000.000005", "1700000000.000006",
                             "1700000000.000007", "1700000000.000008"}));

    // With the real clock the stamps are the time of day. The bounds come from the same
    // clock: time() reads a coarse clock that can lag the time of day by a tick.
    const long long before = time_of_day_seconds();
    const shim_run real = run_probe({"open", "click", "30"}, real_clock());
    const long long after = time_of_day_seconds();
    const lines events = starting_with(real.log, "event ");
    ASSERT_EQ(events.size(), 4u);
    for (const std::string& line : events) {
        const long long sec = std::stoll(stamp_of(line));
        EXPECT_GE(sec, before) << line;
        EXPECT_LE(sec, after) << line;
    }
}

// The probe prints each step's result ("key -1"); the records it wrote, in the
// log's short words, stop or go on after the failed one.
struct refusal_case {
    const char* what;
    lines ops;
    std::string records;
    const char* fail = "event:1+:EIO"; // every record fails
    int result = -1;
};

const lines shifted_press = {"key", "0x1001e", "1"};
const lines shifted_release = {"key", "0x1001e", "0"};
const lines press = {"key", "30", "1"};
const int short_by_one = static_cast<int>(sizeof(input_event)) - 1;
const std::string short_mark = "!" + std::to_string(short_by_one); // a record cut one byte short

const refusal_case refusal_cases[] = {
    {"shifted press stops after Shift and its sync", shifted_press, "42+!EIO syn!EIO"},
    {"shifted release stops after the key and its sync", shifted_release, "30-!EIO syn!EIO"},
    {"click does not release after a failed press", {"click", "30"}, "30+!EIO syn!EIO"},
    {"failed key still synced, Shift up", shifted_release, "30-!EIO syn 42- syn", "event:1:EIO"},
    {"a failed Shift release fails the key", shifted_release, "30- syn 42-!EIO syn", "event:3:EIO"},
    {"a failed sync fails the press", press, "30+ syn!EIO", "event:2:EIO"},
    {"a short write passes", press, "30+" + short_mark + " syn", "event:1:short", short_by_one},
    {"emit hands the failure back", {"emit", "1", "30", "1"}, "30+!EIO", "write:1:EIO"},
};

TEST(VirtualKeyboard, RefusedWrites) {
    for (const refusal_case& c : refusal_cases) {
        const shim_run run = run_probe(concat({"open"}, c.ops), failing(c.fail));
        EXPECT_EQ(run.result.status, 0) << c.what;
        EXPECT_EQ(run.result.err, "") << c.what;
        EXPECT_EQ(run.result.out, "open ok\n" + c.ops[0] + " " + std::to_string(c.result) + "\n")
            << c.what;
        EXPECT_EQ(timeline(starting_with(run.log, "event ")), c.records) << c.what;
    }
}

struct setup_failure {
    const char* fail;
    int error;
    const char* message;
    std::size_t steps; // log lines up to and including the failed one
};

const setup_failure setup_failures[] = {
    {"open:1:EACCES", EACCES, "failed to open uinput", 1},
    {"open:1:ENOENT", ENOENT, "failed to open uinput", 1},
    {"UI_SET_EVBIT:1:EINVAL", EINVAL, "failed to set EV_KEY", 2},
    {"UI_SET_KEYBIT:1:EPERM", EPERM, "failed to set UI_SET_KEYBIT", 3},   // Left Shift alone
    {"UI_SET_KEYBIT:2:EINVAL", EINVAL, "failed to set UI_SET_KEYBIT", 4}, // key 1
    {"UI_SET_KEYBIT:128:EIO", EIO, "failed to set UI_SET_KEYBIT", 130},   // key 127
    {"dev:1:ENOSPC", ENOSPC, "failed to write uinput_user_dev struct", 131},
    {"UI_DEV_CREATE:1:ENOMEM", ENOMEM, "failed to create uinput device", 132},
};

TEST(VirtualKeyboard, FailedSetUpStepPrintsOneLineAndEndsWithStatusOne) {
    const lines full = setup_log();
    for (const setup_failure& c : setup_failures) {
        const shim_run run = run_probe({"create", "click", "30"}, failing(c.fail));
        EXPECT_EQ(run.result.status, 1) << c.fail;
        EXPECT_EQ(run.result.out, "") << c.fail;
        EXPECT_EQ(run.result.err,
                  std::string("ev_probe: ") + c.message + ": " + std::strerror(c.error) + "\n")
            << c.fail;
        // Nothing runs after the failed step.
        ASSERT_EQ(run.log.size(), c.steps) << c.fail;
        for (std::size_t i = 0; i + 1 < c.steps; ++i)
            EXPECT_EQ(run.log[i], full[i]) << c.fail;
        const std::string rule = c.fail;
        EXPECT_EQ(run.log.back(), full[c.steps - 1] + " -> " + rule.substr(rule.rfind(':') + 1))
            << c.fail;
    }
}

TEST(VirtualKeyboard, ShortDescriptionWritePasses) {
    const shim_run run = run_probe({"create"}, failing("dev:1:short"));
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "create ok\n");
    EXPECT_EQ(run.log.back(), "sleep 50000");
}

TEST(VirtualKeyboard, TeardownFailuresAreIgnored) {
    const shim_run run =
        run_probe({"open", "destroy", "syn"}, failing("UI_DEV_DESTROY:1:EIO,close:1:EBADF"));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, "open ok\ndestroy done\nsyn -1\n");
    // Both steps are tried, in this order, and the descriptor is gone after.
    EXPECT_EQ(run.log, (lines{"open /dev/uinput O_WRONLY|O_NONBLOCK", "ioctl UI_DEV_DESTROY -> EIO",
                              "close -> EBADF"}));
}

struct check_case {
    const char* rc;
    bool returns;
};

// rc is compared as the widest signed integer: values beyond int do not wrap.
const check_case check_cases[] = {
    {"0", true},
    {"1", true},
    {"2147483648", true},
    {"4294967295", true},
    {"-1", false},
    {"-2147483649", false},
    {"-9223372036854775808", false},
};

TEST(CheckPosix, EndsTheProcessOnlyForNegativeResults) {
    for (const check_case& c : check_cases) {
        const shim_run run = run_probe({"check", c.rc, std::to_string(EROFS)});
        if (c.returns) {
            EXPECT_EQ(run.result.status, 0) << c.rc;
            EXPECT_EQ(run.result.out, "check returned\n") << c.rc;
            EXPECT_EQ(run.result.err, "") << c.rc;
        } else {
            EXPECT_EQ(run.result.status, 1) << c.rc;
            EXPECT_EQ(run.result.out, "") << c.rc;
            EXPECT_EQ(run.result.err,
                      std::string("ev_probe: probe check: ") + std::strerror(EROFS) + "\n")
                << c.rc;
        }
    }
}

} // namespace
