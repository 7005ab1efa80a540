#include "run_tool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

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
        // The tool gets the default SIGPIPE action whatever this process does.
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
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

// Why the child cannot start: the failed step with errno's text. Closes the
// descriptors made for it so far.
std::string start_failure(const char* step, std::initializer_list<int> fds) {
    std::string why = std::string(step) + ": " + std::strerror(errno);
    for (const int fd : fds)
        close(fd);
    return why;
}

} // namespace

tool_process::tool_process(tool_process&& other) noexcept
    : pid(other.pid), out_fd(other.out_fd), err_fd(other.err_fd),
      failure(std::move(other.failure)) {
    other.pid = other.out_fd = other.err_fd = -1;
}

tool_process::~tool_process() {
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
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

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        child.failure = start_failure("pipe", {});
        return child;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        child.failure = start_failure("pipe", {out_pipe[0], out_pipe[1]});
        return child;
    }
    const std::initializer_list<int> pipes = {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]};
    // O_NONBLOCK belongs to the open pipe, which the child's descriptor 1 shares.
    // A test of a non-blocking output must not quietly run with a blocking one.
    if (opts.stdout_nonblock) {
        const int flags = fcntl(out_pipe[1], F_GETFL);
        if (flags < 0 || fcntl(out_pipe[1], F_SETFL, flags | O_NONBLOCK) != 0) {
            child.failure = start_failure("fcntl O_NONBLOCK", pipes);
            return child;
        }
    }
    // A pipe whose reading end is closed before the child starts: every write
    // to it fails with EPIPE (or raises SIGPIPE).
    int broken[2] = {-1, -1};
    if (opts.broken_stdout) {
        if (pipe2(broken, O_CLOEXEC) != 0) {
            child.failure = start_failure("pipe", pipes);
            return child;
        }
        close(broken[0]);
    }
    // posix_spawn rather than fork: it does not copy this process's page tables
    // (the benchmark times whole runs), and a program that cannot be run is an
    // error here rather than a child's exit status. (A plain fork works too
    // under the user-mode emulator of the cross-built tests, which runs the
    // board's own loader and C library.)
    int spawn_error = 0;
    {
        const spawn_setup setup(opts, broken[1] >= 0 ? broken[1] : out_pipe[1], err_pipe[1]);
        spawn_error = posix_spawnp(&child.pid, command.program.c_str(), &setup.actions, &setup.attr,
                                   args, envp.data());
    }
    if (broken[1] >= 0) close(broken[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawn_error != 0) {
        child.pid = -1;
        child.failure = "cannot run " + command.program + ": " + std::strerror(spawn_error);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return child;
    }
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    return child;
}

tool_result finish_tool(tool_process& child) {
    tool_result result;
    if (child.pid < 0) {
        result.err = child.failure;
        return result;
    }
    // Drain both outputs without blocking on either.
    while (child.out_fd >= 0 || child.err_fd >= 0) {
        pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? child.out_fd : child.err_fd;
            if (fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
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
