#include "run_tool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

} // namespace

tool_result run_tool(const std::vector<std::string>& argv, const tool_options& opts) {
    tool_result result;
    std::vector<std::string> words = tool_launcher();
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<std::string> env = child_environment(opts.env);
    std::vector<char*> argp = pointers(words);
    std::vector<char*> envp = pointers(env);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.err = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    // posix_spawn rather than fork: the child of a plain fork crashes under the
    // user-mode emulator that runs the cross-built tests.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    // A pipe whose reading end is closed before the child starts: every write
    // to it fails with EPIPE (or raises SIGPIPE).
    int broken[2] = {-1, -1};
    if (opts.broken_stdout && pipe2(broken, O_CLOEXEC) == 0) {
        close(broken[0]);
        posix_spawn_file_actions_adddup2(&actions, broken[1], 1);
    } else if (!opts.stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, opts.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    if (opts.closed_stderr)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The child gets the default SIGPIPE action whatever this process does.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawn_error = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (broken[1] >= 0) close(broken[1]);
    if (spawn_error != 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        result.err = std::string("posix_spawn ") + argp[0] + ": " + std::strerror(spawn_error);
        return result;
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed standard input and drain both outputs without blocking on either.
    signal(SIGPIPE, SIG_IGN);
    size_t fed = 0;
    int in_fd = in_pipe[1];
    if (opts.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd : err_fd;
            if (fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = write(in_fd, opts.input.data() + fed, opts.input.size() - fed);
            if (n > 0) fed += static_cast<size_t>(n);
            if (n < 0 || fed == opts.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}
