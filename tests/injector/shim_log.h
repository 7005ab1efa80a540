// SPDX-License-Identifier: MIT
// Runs of a program with the uinput stand-in preloaded, and readers of the
// stand-in's log (see uinput_shim.cpp for what it answers and how it logs).
#pragma once

#include "run_tool.h"
#include "temp_dir.h"

#include <string>
#include <string_view>
#include <vector>

struct shim_settings {
    std::string fail{};      // UINPUT_SHIM_FAIL rules, e.g. "write:3:EIO,UI_DEV_CREATE:1:ENOMEM"
    bool real_sleep = false; // sleep calls really sleep
    bool fake_clock = true;  // gettimeofday counts one microsecond per call
};

// Environment entries ("NAME=value", for tool_options::env) that preload the
// stand-in with the settings and point it at log_path; with no path it keeps
// no log.
std::vector<std::string> shim_env(const shim_settings& settings, const std::string& log_path = "");

// A program started in the background with the stand-in preloaded, logging
// into a fresh file of its own; killed when the owner goes if still running.
struct shim_process {
    temp_dir dir;
    tool_process process;

    shim_process(const std::vector<std::string>& argv, const shim_settings& settings = {},
                 const tool_options& opts = {});

    // Every line logged so far, in order, without the line ends.
    std::vector<std::string> log() const;
};

// What a run with the stand-in did, and everything it logged.
struct shim_run {
    tool_result result;
    std::vector<std::string> log;
};

// Runs argv with the stand-in preloaded (opts.env adds to its settings) and
// waits for it.
shim_run run_with_shim(const std::vector<std::string>& argv, const shim_settings& settings = {},
                       const tool_options& opts = {});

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

// The log in short words: "create" for the whole set-up, "sleep:US", "30+" and
// "30-" for key press and release ("30=2" for another value), "syn",
// "destroy", "close"; "!RESULT" marks a call the stand-in failed or cut short.
// Anything else stays as [line]. Stamps are left out.
std::string timeline(const std::vector<std::string>& raw);
