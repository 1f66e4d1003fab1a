// The search for the programs the tool runs itself: absolute PATH folders
// first, then the system's folders; never the working folder, whatever PATH
// says.
#include "platform/posix/find_program.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each case runs in a fresh folder, which is also the working folder during
// the search; "@" in PATH stands for that folder's path. `planted` lists the
// folders given a program of the name looked for, each as kind:folder, the
// kind being x (an executable file), r (a file without execute permission),
// d (a folder), l (a link to an executable file) or o (an executable file of
// the other name, `shutdown` or `loginctl`). The system folders are its sbin
// and slash-sbin, in that order.
struct FindCase {
    const char* behaviour;
    const char* name;
    const char* search_path; // null: PATH unset
    const char* planted;
    const char* found; // the folder of the one found; null: none
};

// clang-format off
const FindCase find_cases[] = {
    {"first absolute folder holding it wins",                 "shutdown", "@/a:@/b",          "x:a x:b x:sbin",      "a"},
    {"folders without it are passed over",                    "shutdown", "@/a:@/b",          "x:b",                 "b"},
    {"a file without execute permission is passed over",      "shutdown", "@/a:@/b",          "r:a x:b",             "b"},
    {"a folder of that name is passed over",                  "shutdown", "@/a:@/b",          "d:a x:b",             "b"},
    {"a link to a program counts, as /usr/sbin/shutdown is", "shutdown", "@/a",              "l:a",                 "a"},
    {"empty entries never mean the working folder",           "shutdown", ":@/a::",           "x:. x:sbin",          "sbin"},
    {"relative entries are skipped",                          "shutdown", ".:bin:./bin:a/..", "x:. x:bin x:sbin",    "sbin"},
    {"the system folders after PATH, in their order",         "shutdown", "@/a",              "x:sbin x:slash-sbin", "sbin"},
    {"the second system folder",                              "shutdown", "@/a",              "x:slash-sbin",        "slash-sbin"},
    {"PATH unset",                                            "shutdown", nullptr,            "x:slash-sbin",        "slash-sbin"},
    {"none anywhere",                                         "shutdown", "@/a:.:",           "x:. r:a",             nullptr},
    {"a program of another name is passed over",              "loginctl", "@/a:@/b",          "o:a x:b o:sbin",      "b"},
    {"another name, the working folder never either",         "loginctl", ":.:bin",           "x:. x:bin o:sbin x:slash-sbin", "slash-sbin"},
};
// clang-format on

void PrintTo(const FindCase& c, std::ostream* out) {
    *out << c.behaviour;
}

// Gives `folder` (relative to the case's folder) a program called `name` of
// the kind.
void plant(const TempDir& dir, const std::string& name, char kind, const std::string& folder) {
    namespace fs = std::filesystem;
    std::string planted = kind != 'o' ? name : name == "shutdown" ? "loginctl" : "shutdown";
    fs::path path = fs::path(dir.path(folder)) / planted;
    fs::create_directories(path.parent_path());
    if (kind == 'd') {
        fs::create_directory(path);
        return;
    }
    fs::path program = kind == 'l' ? fs::path(dir.path("program")) : path;
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, kind == 'r' ? fs::perms(0644) : fs::perms(0755));
    if (kind == 'l')
        fs::create_symlink(program, path);
}

// Runs the search with the case's folder as the working folder, then goes
// back. The path found, or "" when none is.
std::string search(const std::string& root, const char* name, const char* search_path) {
    std::string path_list;
    for (const char* c = search_path; c != nullptr && *c != '\0'; ++c)
        path_list += *c == '@' ? root : std::string(1, *c);
    std::string sbin = root + "/sbin";
    std::string slash_sbin = root + "/slash-sbin";
    const char* const system_folders[] = {sbin.c_str(), slash_sbin.c_str(), nullptr};
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(root);
    char found[PATH_MAX];
    bool result = find_program(name, search_path != nullptr ? path_list.c_str() : nullptr,
                               system_folders, found, sizeof found);
    std::filesystem::current_path(previous);
    return result ? found : "";
}

class FindProgram : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindProgram, FindsTheExpectedProgram) {
    const FindCase& c = GetParam();
    TempDir dir;
    std::istringstream planted(c.planted);
    for (std::string entry; planted >> entry;)
        plant(dir, c.name, entry[0], entry.substr(2));
    std::string root = std::filesystem::path(dir.path("x")).parent_path().string();
    EXPECT_EQ(search(root, c.name, c.search_path),
              c.found != nullptr ? root + "/" + c.found + "/" + c.name : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FindProgram, ::testing::ValuesIn(find_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

// A path that does not fit the buffer is passed over: nothing of it is
// written, neither cut short nor past the buffer's end (the buffer is exactly
// `size` bytes). One that just fits is found.
TEST(FindProgram, BufferSize) {
    TempDir dir;
    plant(dir, "shutdown", 'x', "a");
    std::string expected = dir.path("a/shutdown");
    std::string path_list = "/" + std::string(PATH_MAX, 'x') + ":" + dir.path("a");
    const char* const none[] = {nullptr};
    constexpr char untouched = '#';
    for (std::size_t size : {expected.size() + 1, expected.size()}) {
        SCOPED_TRACE(size);
        std::vector<char> buffer(size, untouched);
        bool fits = size > expected.size();
        EXPECT_EQ(find_program("shutdown", path_list.c_str(), none, buffer.data(), size), fits);
        EXPECT_EQ(std::string(buffer.data(), size),
                  fits ? expected + '\0' : std::string(size, untouched));
    }
}

} // namespace
