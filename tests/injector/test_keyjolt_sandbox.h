// A private /run for tests that run keyjolt: the calling process moves into a
// mount namespace of its own and mounts a fresh tmpfs on the directory that
// /var/run leads to, so the lock files of the programs it starts never reach
// the machine's real /run. Children inherit the namespace.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

struct run_sandbox {
    bool ok = false;
    std::string why;     // the failed step and its error text, when !ok
    std::string run_dir; // where /var/run leads, e.g. "/run"
};

// read_only: mount the fresh tmpfs read-only, so no lock file can be made.
inline run_sandbox enter_private_run(bool read_only = false) {
    run_sandbox box;
    char resolved[PATH_MAX];
    if (realpath("/var/run", resolved) == nullptr) {
        box.why = std::string("realpath /var/run: ") + std::strerror(errno);
        return box;
    }
    box.run_dir = resolved;
    if (unshare(CLONE_NEWNS) != 0) {
        box.why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return box;
    }
    // Keep the mounts below from propagating back to the machine.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        box.why = std::string("mount --make-rprivate /: ") + std::strerror(errno);
        return box;
    }
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (read_only ? MS_RDONLY : 0);
    if (mount("none", box.run_dir.c_str(), "tmpfs", flags, "mode=0755") != 0) {
        box.why = "mount tmpfs on " + box.run_dir + ": " + std::strerror(errno);
        return box;
    }
    box.ok = true;
    return box;
}
