// The power-off the tool carries out itself, with places of the test's own:
// which of `shutdown` and `loginctl` it runs, with what, in which order, and
// what stays on the error stream. Its stand-ins record their calls; ctest
// runs this test through tests/e2e/private-sbin all the same.
#include "platform/posix/power_off.h"
#include "platform/posix/spawn.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// What a stand-in does when it runs: records its call, then exits with
// status 0, says so and exits with status 1, or is killed by a signal. A
// stand-in that cannot even start names an interpreter that is not there.
enum class Does { nothing_there, succeeds, refuses, is_killed, cannot_start };

struct PowerOffCase {
    const char* behaviour;
    Does shutdown;
    bool systemd; // booted with systemd: the marker folder exists
    Does loginctl;
    const char* calls;  // the recorded calls, one line each
    const char* errors; // the error stream
};

constexpr Does none = Does::nothing_there;
constexpr Does ok = Does::succeeds;
constexpr Does refuses = Does::refuses;

// clang-format off
const PowerOffCase power_off_cases[] = {
    {"shutdown powers off: nothing more is asked",
     ok, false, ok, "shutdown -h -P now\n", ""},
    {"without systemd, a refused shutdown is followed by the login manager",
     refuses, false, ok, "shutdown -h -P now\nloginctl poweroff\n", "shutdown: refused\n"},
    {"without systemd, so is a missing one",
     none, false, ok, "loginctl poweroff\n", "shutdown: No such file or directory\n"},
    {"without systemd, so is one killed by a signal",
     Does::is_killed, false, ok, "shutdown -h -P now\nloginctl poweroff\n", ""},
    {"under systemd shutdown has asked already: never twice",
     refuses, true, ok, "shutdown -h -P now\n", "shutdown: refused\n"},
    {"under systemd, not even when shutdown is missing",
     none, true, ok, "", "shutdown: No such file or directory\n"},
    {"no login manager: shutdown's word is the last",
     refuses, false, none, "shutdown -h -P now\n", "shutdown: refused\n"},
    {"the login manager's refusal stays below shutdown's",
     refuses, false, refuses, "shutdown -h -P now\nloginctl poweroff\n",
     "shutdown: refused\nloginctl: refused\n"},
    {"a login manager that cannot start is named",
     refuses, false, Does::cannot_start, "shutdown -h -P now\n",
     "shutdown: refused\nloginctl: No such file or directory\n"},
};
// clang-format on

void PrintTo(const PowerOffCase& c, std::ostream* out) {
    *out << c.behaviour;
}

// Puts a stand-in called `name` into `folder` doing what `does` says, its
// calls recorded in `log`.
void plant(const std::string& folder, const char* name, Does does, const std::string& log) {
    if (does == Does::nothing_there)
        return;
    std::string script =
        does == Does::cannot_start ? "#!/nonexistent/interpreter\n" : "#!/bin/sh\n";
    script += "echo \"${0##*/} $*\" >> '" + log + "'\n";
    if (does == Does::refuses)
        script += "echo \"${0##*/}: refused\" >&2\nexit 1\n";
    if (does == Does::is_killed)
        script += "kill -KILL $$\n";
    std::string path = folder + "/" + name;
    std::ofstream(path) << script;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// Runs the power-off with the error stream sent to `errors`.
void power_off_into(const PowerOffPlaces& places, const std::string& errors) {
    (void)std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    power_off(places);
    (void)std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
}

// Whether the tool's spawn here tells a program that cannot start from one
// that started: the C library learns it from the child, which shares its
// memory until the exec. User-mode qemu (the arm64 build's tests) runs that
// child as a copy, so the failure never comes back and the program seems to
// have run and failed; a real kernel, of any architecture, reports it.
bool spawn_reports_a_failed_start(const TempDir& dir) {
    std::string probe = dir.path("probe");
    plant(dir.path(""), "probe", Does::cannot_start, dir.path("probe.log"));
    const char* const argv[] = {probe.c_str(), nullptr};
    return spawn_and_wait(probe.c_str(), argv).start_error != 0;
}

class PowerOff : public ::testing::TestWithParam<PowerOffCase> {};

TEST_P(PowerOff, RunsWhatTheSystemNeeds) {
    const PowerOffCase& c = GetParam();
    TempDir dir;
    if ((c.shutdown == Does::cannot_start || c.loginctl == Does::cannot_start) &&
        !spawn_reports_a_failed_start(dir))
        GTEST_SKIP() << "posix_spawn here reports no program that cannot start (user-mode qemu)";
    std::string sbin = dir.path("sbin");
    std::string bin = dir.path("bin");
    std::string marker = dir.path("run/systemd/system");
    std::filesystem::create_directories(sbin);
    std::filesystem::create_directories(bin);
    if (c.systemd)
        std::filesystem::create_directories(marker);
    std::string log = dir.path("calls.log");
    plant(sbin, "shutdown", c.shutdown, log);
    plant(bin, "loginctl", c.loginctl, log);
    const char* const shutdown_folders[] = {sbin.c_str(), nullptr};
    const char* const login_manager_folders[] = {bin.c_str(), nullptr};
    // PATH unset: only the test's folders are searched.
    power_off_into({nullptr, shutdown_folders, login_manager_folders, marker.c_str()},
                   dir.path("errors"));
    EXPECT_EQ(TempDir::read(log), c.calls);
    EXPECT_EQ(TempDir::read(dir.path("errors")), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerOff, ::testing::ValuesIn(power_off_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

} // namespace
