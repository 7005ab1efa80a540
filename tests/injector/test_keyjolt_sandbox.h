// SPDX-License-Identifier: MIT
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
    std::string why;     // what is missing and how to get it, and the failed call, when !ok
    std::string run_dir; // where /var/run leads, e.g. "/run"
};

// read_only: mount the fresh tmpfs read-only, so no lock file can be made.
inline run_sandbox enter_private_run(bool read_only = false) {
    run_sandbox box;
    char resolved[PATH_MAX];
    if (realpath("/var/run", resolved) == nullptr) {
        box.why = std::string("/var/run leads nowhere (realpath: ") + std::strerror(errno) + ")";
        return box;
    }
    box.run_dir = resolved;
    if (unshare(CLONE_NEWNS) != 0) {
        const int error = errno;
        box.why = std::string(error == EPERM ? "a mount namespace needs root; run the tests as root"
                                             : "no mount namespace") +
                  " (unshare(CLONE_NEWNS): " + std::strerror(error) + ")";
        return box;
    }
    // Keep the mounts below from propagating back to the machine. The kernel
    // refuses this when / is not a mount point, as in a plain chroot.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        const int error = errno;
        box.why = std::string(error == EINVAL
                                  ? "/ is not a mount point (a chroot?), so mounts cannot be kept "
                                    "from the machine's; make it one with mount --rbind DIR DIR "
                                    "before chroot DIR"
                                  : "mounts cannot be kept from the machine's") +
                  " (mount --make-rprivate /: " + std::strerror(error) + ")";
        return box;
    }
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (read_only ? MS_RDONLY : 0);
    if (mount("none", box.run_dir.c_str(), "tmpfs", flags, "mode=0755") != 0) {
        box.why = "no tmpfs on " + box.run_dir + " (mount: " + std::strerror(errno) + ")";
        return box;
    }
    box.ok = true;
    return box;
}
