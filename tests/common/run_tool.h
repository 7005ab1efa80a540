// Runs a shipped tool as a child process for end-to-end tests and collects what
// it did: exit status, standard output and standard error.
//
// When the environment variable TOOL_LAUNCHER is set (for example to a
// user-mode emulator command line for cross-built binaries), its words are put
// before the tool's path. Extra environment entries ("NAME=value") are added to
// the child's environment; an entry "NAME=" with nothing after the sign removes
// NAME instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct tool_result {
    int status = -1; // exit status, or -1 when the child did not exit normally
    int signal = 0;  // terminating signal, or 0
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

struct tool_options {
    std::vector<std::string> env; // "NAME=value" entries added to the environment
    std::string input;            // bytes fed to standard input (then end of file)
    std::string cwd;              // working directory, or empty for the current one
    std::string stdout_path;      // when set, standard output goes to this file instead
    bool broken_stdout = false;   // standard output is a pipe that nobody reads any more
    bool closed_stderr = false;   // the child starts with descriptor 2 closed
};

// Runs argv[0] with argv as its arguments (argv[0] is also the invocation name)
// and waits for it. Returns status -1 and the reason in err when it cannot start.
tool_result run_tool(const std::vector<std::string>& argv, const tool_options& opts = {});

// Launcher words from TOOL_LAUNCHER, empty when unset.
std::vector<std::string> tool_launcher();
