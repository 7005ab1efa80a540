// SPDX-License-Identifier: MIT
// Starts a program as a child process for tests and benchmarks and collects
// what it did: exit status, standard output and standard error.
//
// When the environment variable TOOL_LAUNCHER is set (for example to a
// user-mode emulator command line for cross-built binaries), its words are put
// before the tool's path. Extra environment entries ("NAME=value") are added to
// the child's environment; an entry "NAME=" with nothing after the sign removes
// NAME instead. Standard input is /dev/null.
#pragma once

// The capture tool's descriptor owner, borrowed by the tests; the tools share no code.
#include "../../capture/owners.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct tool_result {
    int status = -1; // exit status, or -1 when the child did not exit normally
    int signal = 0;  // terminating signal, or 0
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

struct tool_options {
    std::vector<std::string> env{}; // "NAME=value" entries added to the environment
    std::string cwd{};              // working directory, or empty for the current one
    std::string stdout_path{};      // when set, standard output goes to this file instead
    bool broken_stdout = false;     // standard output is a pipe that nobody reads any more
    bool closed_stderr = false;     // the child starts with descriptor 2 closed
    bool stdout_nonblock = false;   // standard output is a pipe in non-blocking mode
    // The name the tool is invoked by instead of its path: its argv[0] (behind
    // a launcher, passed with the launcher's -0 option).
    std::string argv0{};
    bool empty_argv = false; // the tool gets no arguments at all, not even argv[0]
    // The child's file-size limit in bytes (RLIMIT_FSIZE, as ulimit -f sets
    // it), or -1 for this process's own.
    long long file_size_limit = -1;
};

// The two ends of a pipe, each with its owner.
struct pipe_ends {
    unique_fd read;
    unique_fd write;
};

// Makes a pipe whose ends close on exec; false, with errno set, when it cannot
// be made.
bool make_pipe(pipe_ends& p);

// A child started by start_tool. The owner kills and reaps it if it is still
// running; finish_tool waits for it instead.
struct tool_process {
    pid_t pid = -1;
    unique_fd out; // reading ends of the child's standard output and error
    unique_fd err;
    std::string failure; // why it could not start, when pid is -1

    tool_process() = default;
    tool_process(tool_process&& other) noexcept;
    tool_process& operator=(tool_process&&) = delete;
    tool_process(const tool_process&) = delete;
    ~tool_process();

    // True while the child has not ended (it is reaped once it has).
    bool running();
};

// Starts argv[0] with argv as its arguments (argv[0] is also the invocation
// name unless opts say otherwise) and returns at once.
tool_process start_tool(const std::vector<std::string>& argv, const tool_options& opts = {});

// Reads the child's outputs to their end and waits for it. Returns status -1
// and the reason in err when it could not start.
tool_result finish_tool(tool_process& child);

// start_tool, then finish_tool.
tool_result run_tool(const std::vector<std::string>& argv, const tool_options& opts = {});

// Launcher words from TOOL_LAUNCHER, empty when unset.
std::vector<std::string> tool_launcher();

// The environment entries that preload the shared library at PATH into a child:
// LD_PRELOAD splits its list at spaces, so it gets the library's file name and
// LD_LIBRARY_PATH (this process's own after it) the directory, which may hold one.
std::vector<std::string> preload_env(const std::string& path);
