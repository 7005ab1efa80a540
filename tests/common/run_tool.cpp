// SPDX-License-Identifier: MIT
#include "run_tool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

std::vector<std::string> tool_launcher() {
    std::vector<std::string> words;
    const char* launcher = std::getenv("TOOL_LAUNCHER");
    if (launcher == nullptr) return words;
    std::istringstream in(launcher);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::vector<std::string> preload_env(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"LD_PRELOAD=" + path};
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    std::string dirs = path.substr(0, slash == 0 ? 1 : slash);
    if (inherited != nullptr && inherited[0] != '\0') dirs += std::string(":") + inherited;
    return {"LD_PRELOAD=" + path.substr(slash + 1), "LD_LIBRARY_PATH=" + dirs};
}

namespace {

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const std::string& entry : extra) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env,
                      [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        if (entry.size() > name.size()) env.push_back(entry);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> p;
    for (std::string& w : words)
        p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// The program file to run and the words it gets: launcher words, then the
// tool with its arguments, argv[0] replaced by opts.argv0 when that is set.
struct command_line {
    std::string program;
    std::vector<std::string> words;
};

command_line command_for(const std::vector<std::string>& argv, const tool_options& opts) {
    command_line c{"", tool_launcher()};
    if (!c.words.empty() && !opts.argv0.empty()) c.words.insert(c.words.end(), {"-0", opts.argv0});
    const bool launched = !c.words.empty();
    c.words.insert(c.words.end(), argv.begin(), argv.end());
    if (!c.words.empty()) c.program = c.words[0];
    if (!launched && !c.words.empty() && !opts.argv0.empty()) c.words[0] = opts.argv0;
    return c;
}

// The child's standard descriptors and signal actions, set up by posix_spawn.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    spawn_setup(const tool_options& opts, int out, int err) {
        posix_spawn_file_actions_init(&actions);
        if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!opts.stdout_path.empty() && !opts.broken_stdout)
            posix_spawn_file_actions_addopen(&actions, 1, opts.stdout_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else
            posix_spawn_file_actions_adddup2(&actions, out, 1);
        if (opts.closed_stderr)
            posix_spawn_file_actions_addclose(&actions, 2);
        else
            posix_spawn_file_actions_adddup2(&actions, err, 2);
        // The tool gets the default SIGPIPE and SIGXFSZ actions whatever this
        // process does.
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }
    ~spawn_setup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

// Why the child cannot start: the failed step with errno's text.
std::string start_failure(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// Sets this process's file-size limit while it lives, for a child to inherit
// (posix_spawn has no attribute for it), and puts the old one back.
struct file_size_limit {
    rlimit saved{};
    bool set = false;
    explicit file_size_limit(long long bytes) {
        if (bytes < 0 || getrlimit(RLIMIT_FSIZE, &saved) != 0) return;
        rlimit lower = saved;
        lower.rlim_cur = static_cast<rlim_t>(bytes);
        set = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~file_size_limit() {
        if (set) setrlimit(RLIMIT_FSIZE, &saved);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;
};

} // namespace

bool make_pipe(pipe_ends& p) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

tool_process::tool_process(tool_process&& other) noexcept
    : pid(std::exchange(other.pid, -1)), out(std::move(other.out)), err(std::move(other.err)),
      failure(std::move(other.failure)) {}

tool_process::~tool_process() {
    out.reset();
    err.reset();
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool tool_process::running() {
    if (pid <= 0) return false;
    if (waitpid(pid, nullptr, WNOHANG) == 0) return true;
    pid = -1;
    return false;
}

tool_process start_tool(const std::vector<std::string>& argv, const tool_options& opts) {
    tool_process child;
    command_line command = command_for(argv, opts);
    std::vector<std::string> env = child_environment(opts.env);
    if (command.words.empty()) {
        child.failure = "no program to run";
        return child;
    }
    std::vector<char*> argp = pointers(command.words);
    std::vector<char*> envp = pointers(env);
    char** args = opts.empty_argv ? &argp.back() : argp.data();

    pipe_ends out, err;
    if (!make_pipe(out) || !make_pipe(err)) {
        child.failure = start_failure("pipe");
        return child;
    }
    // O_NONBLOCK belongs to the open pipe, which the child's descriptor 1 shares.
    // A test of a non-blocking output must not quietly run with a blocking one.
    if (opts.stdout_nonblock) {
        const int flags = fcntl(out.write.get(), F_GETFL);
        if (flags < 0 || fcntl(out.write.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            child.failure = start_failure("fcntl O_NONBLOCK");
            return child;
        }
    }
    // A pipe whose reading end is closed before the child starts: every write
    // to it fails with EPIPE (or raises SIGPIPE).
    pipe_ends broken;
    if (opts.broken_stdout) {
        if (!make_pipe(broken)) {
            child.failure = start_failure("pipe");
            return child;
        }
        broken.read.reset();
    }
    // posix_spawn rather than fork: it does not copy this process's page tables
    // (the benchmark times whole runs), and a program that cannot be run is an
    // error here rather than a child's exit status. (A plain fork works too
    // under the user-mode emulator of the cross-built tests, which runs the
    // board's own loader and C library.)
    int spawn_error = 0;
    {
        const file_size_limit limit(opts.file_size_limit);
        if (opts.file_size_limit >= 0 && !limit.set) {
            child.failure = start_failure("setrlimit RLIMIT_FSIZE");
            return child;
        }
        const int child_out = broken.write.get() >= 0 ? broken.write.get() : out.write.get();
        const spawn_setup setup(opts, child_out, err.write.get());
        spawn_error = posix_spawnp(&child.pid, command.program.c_str(), &setup.actions, &setup.attr,
                                   args, envp.data());
    }
    if (spawn_error != 0) {
        child.pid = -1;
        child.failure = "cannot run " + command.program + ": " + std::strerror(spawn_error);
        return child;
    }
    // The writing ends close on return: only the child holds them then, so
    // its outputs end when it does.
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    return child;
}

tool_result finish_tool(tool_process& child) {
    tool_result result;
    if (child.pid < 0) {
        result.err = child.failure;
        return result;
    }
    // Drain both outputs without blocking on either.
    while (child.out.get() >= 0 || child.err.get() >= 0) {
        pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            unique_fd& fd = i == 0 ? child.out : child.err;
            if (fd.get() < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fd.reset();
            }
        }
    }
    int wstatus = 0;
    while (waitpid(child.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

tool_result run_tool(const std::vector<std::string>& argv, const tool_options& opts) {
    tool_process child = start_tool(argv, opts);
    return finish_tool(child);
}
