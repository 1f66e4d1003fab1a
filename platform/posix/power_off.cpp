// The power-off on Linux: the system's `shutdown`, and without systemd the
// login manager after it.
#include "platform/posix/power_off.h"
#include "platform/posix/find_program.h"
#include "platform/posix/spawn.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Only Linux's power-off is known and tested here (the other supported
// system, Windows, builds platform/windows instead). Elsewhere `shutdown`
// takes other arguments or needs other rights, and a program that builds
// there might power nothing off at its time.
#if !defined(__linux__)
#error "shutdown_timer supports Windows and Linux only: its power-off is unknown on this system"
#endif

namespace {

// Runs the program `argv[0]` names, found in the search path or else in
// `folders`, with the rest of `argv` as its arguments. True when it exited
// with status 0. One that cannot be started is worth a word on the error stream, as an
// interpreter would say it; with `quiet_when_missing`, one that is nowhere to
// be found is not.
bool run_found(const char* search_path, const char* const folders[], const char* const argv[],
               bool quiet_when_missing) {
    char path[PATH_MAX];
    ProgramResult result{0, false};
    if (find_program(argv[0], search_path, folders, path, sizeof path))
        result = spawn_and_wait(path, argv);
    else if (!quiet_when_missing)
        result.start_error = ENOENT;
    if (result.start_error != 0)
        (void)std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(result.start_error));
    return result.succeeded;
}

bool is_folder(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

PowerOffPlaces system_power_off_places() {
    // Users' PATH often lacks the sbin folders (Debian's login PATH does), so
    // those are tried after it.
    static const char* const sbin_folders[] = {"/usr/sbin", "/sbin", nullptr};
    static const char* const bin_folders[] = {"/usr/bin", "/bin", nullptr};
    const char* systemd_marker = "/run/systemd/system"; // what sd_booted() looks at
    return {std::getenv("PATH"), sbin_folders, bin_folders, systemd_marker};
}

void power_off(const PowerOffPlaces& places) {
    // -h halts or powers off, whichever the system does by default: under
    // systemd it powers off. -P asks for the power-off where halting is the
    // default (sysvinit's shutdown refuses -P without -h).
    const char* const shutdown[] = {"shutdown", "-h", "-P", "now", nullptr};
    if (run_found(places.search_path, places.shutdown_folders, shutdown, false))
        return;
    if (is_folder(places.systemd_marker))
        return;
    const char* const login_manager[] = {"loginctl", "poweroff", nullptr};
    (void)run_found(places.search_path, places.login_manager_folders, login_manager, true);
}
