// Running a program and waiting for it on POSIX systems.
#include "platform/posix/spawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Not every unistd.h declares it (glibc only with _GNU_SOURCE).
extern char** environ; // NOLINT(readability-redundant-declaration)

ProgramResult spawn_and_wait(const char* path, const char* const argv[]) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return {ENOMEM, false};
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    (void)posix_spawnattr_setsigdefault(&attributes, &defaults);
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // posix_spawn's signature; the arguments are not changed.
    int failed =
        posix_spawn(&child, path, nullptr, &attributes, const_cast<char* const*>(argv), environ);
    (void)posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return {failed, false};
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return {0, waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}
