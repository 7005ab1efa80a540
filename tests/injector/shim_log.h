// Helpers for tests that run a program with the uinput stand-in preloaded
// (see uinput_shim.cpp for what it answers and the format of its log).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A fresh, empty log file for one run, removed again when the owner goes.
struct shim_log {
    std::string path;

    shim_log();
    ~shim_log();
    shim_log(const shim_log&) = delete;
    shim_log& operator=(const shim_log&) = delete;

    // Every line written so far, in order, without the line ends.
    std::vector<std::string> lines() const;
};

struct shim_settings {
    std::string fail;        // UINPUT_SHIM_FAIL rules, e.g. "write:3:EIO,UI_DEV_CREATE:1:ENOMEM"
    bool real_sleep = false; // sleep calls really sleep
    bool fake_clock = true;  // gettimeofday counts one microsecond per call
};

// Path of the stand-in library, fixed at build time.
const char* uinput_shim_path();

// Environment entries ("NAME=value", for tool_options::env) that preload the
// stand-in and point it at the log.
std::vector<std::string> shim_env(const shim_log& log, const shim_settings& settings = {});

// What a successful device set-up logs, from the open to UI_DEV_CREATE (the
// settle sleep that follows is not included).
std::vector<std::string> device_setup_log();

// The lines with their " t=SEC.USEC" stamps taken out.
std::vector<std::string> without_stamps(const std::vector<std::string>& lines);

// The lines that start with the prefix.
std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       std::string_view prefix);

// The stamp "SEC.USEC" of a line, or empty when it has none.
std::string stamp_of(std::string_view line);
