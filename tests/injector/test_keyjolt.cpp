// SPDX-License-Identifier: MIT
// keyjolt end to end: the shipped program runs with the uinput stand-in
// preloaded (sleeps recorded, not slept), and its log shows what the kernel
// would have seen, in order. Every run happens under a private /run.
#include "inject.h"
#include "run_tool.h"
#include "shim_log.h"
#include "test_keyjolt_sandbox.h"

#include <climits>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Skips visibly unless the runs can be kept off the machine's /run: either a
// private tmpfs is mounted there, or this process could not write there anyway.
void keep_off_real_run() {
    const run_sandbox box = enter_private_run();
    if (box.ok) return;
    if (geteuid() == 0 || access("/var/run", W_OK) == 0)
        GTEST_SKIP() << "keyjolt is not run: it would take its lock in the machine's own /run "
                        "for want of a private tmpfs there: "
                     << box.why;
}

// Pieces of expected timelines.
std::string click(int code) {
    const std::string c = std::to_string(code);
    return c + "+ syn " + c + "- syn";
}
std::string shifted(int code) {
    return "42+ syn " + click(code) + " 42- syn";
}
std::string created(const std::string& events) {
    return "create sleep:50000" + (events.empty() ? "" : " " + events) + " destroy close";
}
// Keys that went out, then the hold before the device goes: the text mode's
// end unless its last keystroke was Enter, and the key-code mode's.
std::string held(const std::string& events) {
    return created(events + " sleep:50000");
}
const std::string enter = click(28) + " sleep:500000";
// What the stand-in marks on a write cut one byte short.
const std::string short_write = "!" + std::to_string(sizeof(input_event) - 1);
const std::string write_err = "keyjolt: failed to write key event: Input/output error\n";

struct run_case {
    const char* name;
    lines args;            // after the program name
    std::string log;       // expected timeline
    const char* fail = ""; // UINPUT_SHIM_FAIL rules
    int status = 0;
    std::string err = ""; // expected standard error
};

std::ostream& operator<<(std::ostream& os, const run_case& c) {
    return os << c.name;
}

shim_run run_keyjolt(const lines& args, const char* fail = "",
                     const std::string& path = KEYJOLT_PATH) {
    lines argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_with_shim(argv, {.fail = fail});
}

class KeyjoltRun : public testing::TestWithParam<run_case> {
  protected:
    void SetUp() override { keep_off_real_run(); }
};

TEST_P(KeyjoltRun, WritesExactlyThisAndEndsSo) {
    const run_case& c = GetParam();
    const shim_run run = run_keyjolt(c.args, c.fail);
    EXPECT_EQ(timeline(run.log), c.log);
    EXPECT_EQ(run.result.status, c.status) << run.result.err;
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(run.result.out, "");
}

// Plain and shifted characters and Enter's pause, then text escapes and bytes
// without a key; the hold after the last keystroke unless that was Enter.
const run_case text_cases[] = {
    {"ab", {"ab"}, held(click(30) + " " + click(48))},
    {"shifted_a_then_escaped_enter", {"A\\n"}, created(shifted(30) + " " + enter)},
    {"each_shifted_letter_own_shift", {"AB"}, held(shifted(30) + " " + shifted(48))},
    {"empty_text", {""}, created("")},
    {"lone_backslash_types_nothing", {"\\"}, created("")},
    {"two_backslashes", {"\\\\"}, held(click(43) + " " + click(43))},
    {"backslash_upper_n", {"\\N"}, held(click(43) + " " + shifted(49))},
    {"backslash_backslash_n", {"\\\\n"}, held(click(43) + " " + click(43) + " " + click(49))},
    {"lone_trailing_backslash", {"a\\"}, held(click(30))},
    {"escaped_tab", {"\\t"}, held(click(15))},
    {"tab_byte", {"\t"}, held(click(15))},
    {"newline_byte_pauses", {"\n"}, created(enter)},
    {"each_enter_pauses", {"\\n\\n"}, created(enter + " " + enter)},
    {"keys_after_enter_held", {"\\na"}, held(enter + " " + click(30))},
    {"backslash_then_newline_byte", {"\\\n"}, created(click(43) + " " + enter)},
    {"carriage_return_key_0", {"\r"}, held(click(0))},
    {"utf8_bytes_key_0", {"\xc3\xa9"}, held(click(0) + " " + click(0))},
    {"control_bytes_key_0", {"\x01\x1b\x7f"}, held(click(0) + " " + click(0) + " " + click(0))},
    {"further_arguments_ignored", {"a", "b"}, held(click(30))},
    {"no_argument", {}, "", "", 255},
};
INSTANTIATE_TEST_SUITE_P(Text, KeyjoltRun, testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments of a key-code run.
lines keycode(const lines& codes) {
    lines args{"--keycode"};
    args.insert(args.end(), codes.begin(), codes.end());
    return args;
}
constexpr char past_64_bits[] = "99999999999999999999";

const run_case keycode_cases[] = {
    {"enter_waits_only_the_hold", keycode({"13"}), held("28+ 28- syn")},
    {"ctrl_a_leaves_ctrl_down", keycode({"17", "65"}), held("29+ syn 30+ 30- syn")},
    {"alt_a", keycode({"18", "65"}), held("56+ syn 30+ 30- syn")},
    {"shift_a", keycode({"16", "65"}), held("42+ syn 30+ 30- syn")},
    {"no_modifier_ignores_second", keycode({"65", "66"}), held("30+ 30- syn")},
    {"shift_alone_is_the_main_key", keycode({"16"}), held("42+ 42- syn")},
    {"meta_is_no_modifier", keycode({"91", "65"}), held("125+ 125- syn")},
    {"modifier_then_modifier_code", keycode({"17", "16", "65"}), held("29+ syn 42+ 42- syn")},
    {"not_a_number_is_0", keycode({"x"}), held("0+ 0- syn")},
    {"modifier_then_not_a_number", keycode({"17", "x"}), held("29+ syn 0+ 0- syn")},
    {"negative_is_no_key", keycode({"-65"}), held("0+ 0- syn")},
    {"white_space_sign_and_tail", keycode({" \t+65abc"}), held("30+ 30- syn")},
    // 2^32 + 17 and -(2^32) + 65: wrapping would give Left Ctrl and A.
    {"huge_saturates", keycode({"4294967313"}), held("0+ 0- syn")},
    {"huge_negative_saturates", keycode({"-4294967231"}), held("0+ 0- syn")},
    {"huge_second_code_saturates", keycode({"17", past_64_bits}), held("29+ syn 0+ 0- syn")},
    {"option_without_code", keycode({}), "", "", 255},
};
INSTANTIATE_TEST_SUITE_P(Keycode, KeyjoltRun, testing::ValuesIn(keycode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Failed writes stop the typing, the device still goes away, status 1. The
// key-code mode goes at once, without its hold.
const lines ctrl_a = keycode({"17", "65"});
const lines keycode_13 = keycode({"13"});
// Typing a with every record cut short; torn down with both steps refused.
const std::string a_cut_short =
    "30+" + short_write + " syn" + short_write + " 30-" + short_write + " syn" + short_write;
const std::string a_failed_teardown =
    "create sleep:50000 " + click(30) + " sleep:50000 destroy!EIO close!EIO";
const std::string open_refused = "[open /dev/uinput O_WRONLY|O_NONBLOCK -> ENOENT]";
const std::string open_err = "keyjolt: failed to open uinput: No such file or directory\n";
const run_case failure_cases[] = {
    // The text mode holds what went out before the failure for the readers too.
    {"text_release_fails", {"ab"}, held("30+ syn 30-!EIO syn"), "event:3:EIO", 1, write_err},
    {"text_shift_press_fails", {"A"}, held("42+!EIO syn"), "event:1:EIO", 1, write_err},
    {"text_sync_fails_no_pause", {"\\na"}, held("28+ syn!EIO"), "event:2:EIO", 1, write_err},
    {"text_fails_after_enter", {"\\na"}, held(enter + " 30+!EIO syn"), "event:5:EIO", 1, write_err},
    {"text_short_writes_pass", {"a"}, held(a_cut_short), "event:1+:short"},
    // The message names the write's error, not one the hold's sleep left behind.
    {"text_hold_keeps_write_error",
     {"ab"},
     created("30+ syn 30-!EIO syn sleep:50000!EINTR"),
     "event:3:EIO,usleep:2:EINTR",
     1,
     write_err},
    {"keycode_modifier_fails", ctrl_a, created("29+!EIO syn"), "event:1:EIO", 1, write_err},
    {"keycode_press_fails", ctrl_a, created("29+ syn 30+!EIO"), "event:3:EIO", 1, write_err},
    {"keycode_release_fails", ctrl_a, created("29+ syn 30+ 30-!EIO"), "event:4:EIO", 1, write_err},
    {"keycode_sync_fails", keycode_13, created("28+ 28- syn!EIO"), "event:3:EIO", 1, write_err},
    {"teardown_failures_ignored", {"a"}, a_failed_teardown, "UI_DEV_DESTROY:1:EIO,close:1:EIO"},
    {"device_open_fails", {"a"}, open_refused, "open:1:ENOENT", 1, open_err},
};
INSTANTIATE_TEST_SUITE_P(Failure, KeyjoltRun, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class KeyjoltName : public testing::Test {
  protected:
    void SetUp() override { keep_off_real_run(); }
};

// Messages carry the short name the program was invoked by.
TEST_F(KeyjoltName, MessageUsesTheInvocationName) {
    temp_dir dir;
    const std::string link = dir.file("typist");
    ASSERT_EQ(symlink(KEYJOLT_PATH, link.c_str()), 0);
    const shim_run run = run_keyjolt({"a"}, "event:1:EIO", link);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, "typist: failed to write key event: Input/output error\n");
    EXPECT_EQ(run.result.out, "");
}

// Key-code arguments read like atoi, but saturate where atoi overflows.
TEST(KeyjoltMain, KeycodeArgumentsReadLikeAtoiAndSaturate) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"65", 65},
        {" \t\n+17", 17},
        {"-3", -3},
        {"12ab", 12},
        {"x", 0},
        {"", 0},
        {"+", 0},
        {"0x41", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"4294967313", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999", INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keycode_argument(c.text), c.value) << '"' << c.text << '"';
}

// An empty argument vector: nothing to name a lock after, nothing to do.
TEST(KeyjoltMain, EmptyArgumentVectorRefuses) {
    char* argv[] = {nullptr};
    EXPECT_EQ(keyjolt_main(0, argv), 255);
}

TEST_F(KeyjoltName, ExecutedWithoutArgumentsEndsSilently) {
    if (!tool_launcher().empty())
        GTEST_SKIP() << "not checked under the user-mode emulator: it always passes the program "
                        "its name, so an empty argument vector cannot reach keyjolt there (the "
                        "host build checks it)";
    tool_options opts;
    opts.empty_argv = true;
    const shim_run run = run_with_shim({KEYJOLT_PATH}, {}, opts);
    EXPECT_EQ(run.result.status, 255);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.log, lines{});
}

} // namespace
