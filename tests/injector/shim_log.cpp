// SPDX-License-Identifier: MIT
#include "shim_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

std::vector<std::string> shim_env(const shim_settings& settings, const std::string& log_path) {
    std::vector<std::string> env = preload_env(UINPUT_SHIM_PATH);
    env.insert(env.end(), {
                              "UINPUT_SHIM_LOG=" + log_path,
                              "UINPUT_SHIM_FAIL=" + settings.fail,
                              settings.real_sleep ? "UINPUT_SHIM_SLEEP=real" : "UINPUT_SHIM_SLEEP=",
                              settings.fake_clock ? "UINPUT_SHIM_CLOCK=fake" : "UINPUT_SHIM_CLOCK=",
                          });
    return env;
}

namespace {

// The options with the stand-in's environment ahead of their own entries.
tool_options preloaded(tool_options opts, const shim_settings& settings,
                       const std::string& log_path) {
    std::vector<std::string> env = shim_env(settings, log_path);
    opts.env.insert(opts.env.begin(), env.begin(), env.end());
    return opts;
}

} // namespace

shim_process::shim_process(const std::vector<std::string>& argv, const shim_settings& settings,
                           const tool_options& opts)
    : process(start_tool(argv, preloaded(opts, settings, dir.file("log")))) {}

std::vector<std::string> shim_process::log() const {
    std::vector<std::string> out;
    std::ifstream in(dir.file("log"));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

shim_run run_with_shim(const std::vector<std::string>& argv, const shim_settings& settings,
                       const tool_options& opts) {
    shim_process child(argv, settings, opts);
    shim_run run;
    run.result = finish_tool(child.process);
    run.log = child.log();
    return run;
}

std::vector<std::string> without_stamps(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (std::string line : lines) {
        const std::size_t at = line.find(" t=");
        if (at != std::string::npos) {
            const std::size_t end = line.find(' ', at + 1);
            line.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (std::string_view(line).starts_with(prefix)) out.push_back(line);
    return out;
}

std::string stamp_of(std::string_view line) {
    const std::size_t at = line.find(" t=");
    if (at == std::string_view::npos) return {};
    const std::size_t end = line.find(' ', at + 1);
    return std::string(line.substr(at + 3, end == std::string_view::npos ? end : end - at - 3));
}

std::vector<std::string> device_setup_log() {
    std::vector<std::string> l{"open /dev/uinput O_WRONLY|O_NONBLOCK", "ioctl UI_SET_EVBIT 1",
                               "ioctl UI_SET_KEYBIT 42"};
    for (int key = 1; key <= 127; ++key)
        l.push_back("ioctl UI_SET_KEYBIT " + std::to_string(key));
    l.push_back("write 1116 dev name=\"Virtual Injector Keyboard\" bus=6 vendor=1 product=1 "
                "version=1 rest=zero");
    l.push_back("ioctl UI_DEV_CREATE");
    return l;
}

std::string timeline(const std::vector<std::string>& raw) {
    const std::vector<std::string> log = without_stamps(raw);
    const std::vector<std::string> setup = device_setup_log();
    std::size_t i = 0;
    std::string out;
    auto word = [&out](const std::string& w) { out += (out.empty() ? "" : " ") + w; };
    if (log.size() >= setup.size() && std::equal(setup.begin(), setup.end(), log.begin())) {
        word("create");
        i = setup.size();
    }
    for (; i < log.size(); ++i) {
        std::string line = log[i];
        std::string result;
        if (const std::size_t at = line.find(" -> "); at != std::string::npos) {
            result.assign("!").append(line, at + 4);
            line.erase(at);
        }
        int code = 0, value = 0;
        long long us = 0;
        if (std::sscanf(line.c_str(), "event EV_KEY %d %d", &code, &value) == 2) {
            // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on
            // "literal" + string here once inlined.
            std::string key = std::to_string(code);
            if (value == 1)
                key += '+';
            else if (value == 0)
                key += '-';
            else
                key.append("=").append(std::to_string(value));
            word(key + result);
        } else if (line == "event EV_SYN 0 0")
            word("syn" + result);
        else if (std::sscanf(line.c_str(), "sleep %lld", &us) == 1)
            word("sleep:" + std::to_string(us) + result);
        else if (line == "ioctl UI_DEV_DESTROY")
            word("destroy" + result);
        else if (line == "close")
            word("close" + result);
        else
            word("[" + log[i] + "]");
    }
    return out;
}
