// The real POSIX open_file_for_reading, without the scripted stand-in: what it
// opens and what it refuses, in milliseconds rather than through the tool.
#include "platform/platform.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct OpenCase {
    const char* behaviour;
    std::string (*make)(const TempDir& dir); // the path to open
    bool opens;
    bool by_permission = false; // refused for want of read permission
};

std::string regular(const TempDir& dir) {
    return dir.write("timer.txt", "22:00\r\n");
}

// A symbolic link named "link" to `target`; its path.
std::string link_to(const TempDir& dir, const std::string& target) {
    std::filesystem::create_symlink(target, dir.path("link"));
    return dir.path("link");
}

// clang-format off
const OpenCase open_cases[] = {
    {"regular file opens",
     regular, true},
    {"empty file opens",
     [](const TempDir& dir) { return dir.write("timer.txt", ""); }, true},
    {"link to a regular file opens",
     [](const TempDir& dir) { return link_to(dir, regular(dir)); }, true},
    {"folder is refused",
     [](const TempDir& dir) { return dir.path(""); }, false},
    {"FIFO without a writer is refused at once",
     [](const TempDir& dir) {
         (void)mkfifo(dir.path("fifo").c_str(), 0600);
         return dir.path("fifo");
     }, false},
    {"link to dev zero is refused",
     [](const TempDir& dir) { return link_to(dir, "/dev/zero"); }, false},
    {"missing file is refused",
     [](const TempDir& dir) { return dir.path("missing.txt"); }, false},
    {"dangling link is refused",
     [](const TempDir& dir) { return link_to(dir, dir.path("missing.txt")); }, false},
    {"file without read permission is refused",
     [](const TempDir& dir) {
         std::string path = regular(dir);
         (void)chmod(path.c_str(), 0200);
         return path;
     }, false, true},
};
// clang-format on

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.behaviour;
}

// What a successful open reads: the file's bytes as they are.
std::string read_all(std::FILE* file) {
    std::string bytes;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF)
        bytes += static_cast<char>(c);
    return bytes;
}

// Root reads any file whatever its permissions, so there the open is made by
// a child that has become nobody; its exit status says whether it opened.
bool opens_as_nobody(const std::string& path) {
    constexpr uid_t nobody = 65534;
    pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        _exit(open_file_for_reading(path.c_str()) != nullptr ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 2)
        ADD_FAILURE() << "could not open as nobody";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class OpenForReading : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenForReading, OpensOnlyARegularFileItMayRead) {
    const OpenCase& c = GetParam();
    TempDir dir;
    std::string path = c.make(dir);
    if (c.by_permission && geteuid() == 0) {
        // Nobody reaches the file and opens it while others may read it, so
        // the refusal that follows is the permission's.
        ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        EXPECT_TRUE(opens_as_nobody(path));
        ASSERT_EQ(chmod(path.c_str(), 0200), 0);
        EXPECT_FALSE(opens_as_nobody(path));
        return;
    }
    std::FILE* file = open_file_for_reading(path.c_str());
    ASSERT_EQ(file != nullptr, c.opens);
    if (file != nullptr) {
        EXPECT_EQ(read_all(file), TempDir::read(path));
        (void)std::fclose(file);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenForReading, ::testing::ValuesIn(open_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

} // namespace
