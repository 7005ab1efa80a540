// SPDX-License-Identifier: MIT
#include "fault_rules.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct errno_entry {
    int value;
    const char* name;
};
constexpr errno_entry errno_names[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"}, {EINTR, "EINTR"},   {EIO, "EIO"},
    {ENXIO, "ENXIO"},   {EBADF, "EBADF"},   {EAGAIN, "EAGAIN"}, {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"}, {EFAULT, "EFAULT"}, {EBUSY, "EBUSY"},   {ENODEV, "ENODEV"},
    {EINVAL, "EINVAL"}, {EFBIG, "EFBIG"},   {ENOSPC, "ENOSPC"}, {EROFS, "EROFS"},
    {ENOTTY, "ENOTTY"}, {EPIPE, "EPIPE"},   {ENOSYS, "ENOSYS"}, {EMFILE, "EMFILE"},
};

// Signals that end a process by default, from a user, a session or a timer.
// SIGRTMIN is no constant (the C library keeps the first few real-time
// signals), so it is looked up apart.
constexpr errno_entry signal_names[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGPWR, "SIGPWR"},
};

bool same_text(const char* text, std::size_t length, const char* word) {
    return std::strlen(word) == length && std::strncmp(text, word, length) == 0;
}

const char* find(const char* from, const char* end, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
}

// KIND and its selector, from begin up to the first ':'.
bool read_kind(const char* begin, const char* end, fault_rule* rule) {
    rule->path = nullptr;
    rule->path_length = 0;
    rule->size_test = 0;
    rule->size = 0;
    const char* at = find(begin, end, '@');
    const char* sized = find(begin, end, '=');
    if (at != nullptr) {
        rule->path = at + 1;
        rule->path_length = static_cast<std::size_t>(end - at - 1);
        end = at;
    } else if (sized != nullptr && sized > begin && (sized[-1] == '>' || sized[-1] == '<')) {
        char* digits_end = nullptr;
        rule->size_test = sized[-1];
        rule->size = std::strtoull(sized + 1, &digits_end, 10);
        if (digits_end != end || digits_end == sized + 1) return false;
        end = sized - 1;
    }
    rule->kind = begin;
    rule->kind_length = static_cast<std::size_t>(end - begin);
    return rule->kind_length != 0;
}

} // namespace

bool next_fault_rule(const char** cursor, fault_rule* rule) {
    while (**cursor != '\0') {
        const char* begin = *cursor;
        const char* end = std::strchr(begin, ',');
        if (end == nullptr) end = begin + std::strlen(begin);
        *cursor = *end == ',' ? end + 1 : end;
        const char* colon1 = find(begin, end, ':');
        const char* colon2 = colon1 != nullptr ? find(colon1 + 1, end, ':') : nullptr;
        if (colon2 == nullptr || !read_kind(begin, colon1, rule)) continue;
        char* after = nullptr;
        rule->nth = std::strtol(colon1 + 1, &after, 10);
        rule->onward = after != nullptr && *after == '+';
        rule->err = colon2 + 1;
        rule->err_length = static_cast<std::size_t>(end - colon2 - 1);
        return true;
    }
    return false;
}

bool fault_rule_is(const fault_rule& rule, const char* kind) {
    return same_text(rule.kind, rule.kind_length, kind);
}

bool fault_rule_selects(const fault_rule& rule) {
    return rule.path != nullptr || rule.size_test != 0;
}

bool fault_rule_fires(const fault_rule& rule, long nth) {
    return nth > 0 && (nth == rule.nth || (rule.onward && nth >= rule.nth));
}

bool fault_rule_says(const fault_rule& rule, const char* word) {
    return same_text(rule.err, rule.err_length, word);
}

int fault_rule_errno(const fault_rule& rule) {
    for (const errno_entry& e : errno_names)
        if (same_text(rule.err, rule.err_length, e.name)) return e.value;
    return static_cast<int>(std::strtol(rule.err, nullptr, 10));
}

int fault_rule_signal(const fault_rule& rule) {
    for (const errno_entry& e : signal_names)
        if (same_text(rule.err, rule.err_length, e.name)) return e.value;
    return same_text(rule.err, rule.err_length, "SIGRTMIN") ? SIGRTMIN : 0;
}

const char* errno_name(int value) {
    for (const errno_entry& e : errno_names)
        if (e.value == value) return e.name;
    static char number[16];
    std::snprintf(number, sizeof number, "%d", value);
    return number;
}
