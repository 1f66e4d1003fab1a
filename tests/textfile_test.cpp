// The whole-file text readers: the text-mode translation, the two passes
// agreeing, and files that cannot be read or change between the passes.
#include "platform/platform.h"
#include "tests/scripted_system.h"
#include "tests/support.h"
#include "util/textfile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks count_file_chars, which gives the size of a file's translated text plus one, and
// load_text_file, which gives that text in a zero-terminated block. One table covers the
// translation, with both functions held to the same expected text. The other tests rely on
// load_text_file opening the file twice, first to count and then to load, and use the scripted
// system's before_open hook to rewrite or remove the file in between. Unreadable paths are checked
// for their bells and number of opens.
struct TextCase {
    const char* behaviour;
    // Raw bytes as stored on disk. In the read block row the CR is byte 4096 and its LF byte 4097,
    // so the pair straddles a 4096-byte boundary.
    std::string file;
    std::string text; // what reading it gives
};

// clang-format off
const TextCase text_cases[] = {
    {"empty file",                    "",                                       ""},
    {"plain text",                    "07:30",                                  "07:30"},
    {"CR LF becomes LF",              "a\r\nb\r\n",                             "a\nb\n"},
    {"a lone CR is dropped anywhere", "\r0\r7:\r30\r",                          "07:30"},
    {"only CR bytes",                 "\r\r\r\r",                               ""},
    {"Ctrl-Z ends the text",          "07:3\x1a" "0\r\n",                       "07:3"},
    {"Ctrl-Z first",                  "\x1a" "07:30",                           ""},
    {"bytes 0x80 and above kept",     "\x83\x56\xff\x80",                       "\x83\x56\xff\x80"},
    {"NUL is an ordinary byte",       std::string("a\0b", 3),                   std::string("a\0b", 3)},
    {"CR at the end of a read block", std::string(4095, 'x') + "\r\ny",         std::string(4095, 'x') + "\ny"},
    {"Ctrl-Z after a read block",     std::string(5000, 'x') + "\x1a" + "tail", std::string(5000, 'x')},
};
// clang-format on

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.behaviour;
}

class TextFile : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFile, BothPassesSeeTheTranslatedText) {
    const TextCase& c = GetParam();
    TempDir dir;
    std::string path = dir.write("f.txt", c.file);
    reset_scripted_system();
    // The extra one is the terminating zero: "a\r\nb\r\n" translates to 4 characters and counts as
    // 5. An empty file thus counts as 1, distinct from the 0 of an unreadable one.
    EXPECT_EQ(count_file_chars(path.c_str()), static_cast<long long>(c.text.size()) + 1);
    std::unique_ptr<char[]> loaded = load_text_file(path.c_str());
    ASSERT_NE(loaded, nullptr);
    // Built with an explicit length, so the comparison goes past a zero byte inside the text and
    // includes the terminator: 4 bytes for "a\0b".
    EXPECT_EQ(std::string(loaded.get(), c.text.size() + 1), c.text + '\0');
    flush_output();
    EXPECT_EQ(scripted_system().output, "");
}

INSTANTIATE_TEST_SUITE_P(Contents, TextFile, ::testing::ValuesIn(text_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

TEST(TextFileUnreadable, MissingFileOrDirectoryRingsTheBellOnceAndOpensOnce) {
    TempDir dir;
    const std::string paths[] = {dir.path("missing.txt"), dir.path("")};
    for (const std::string& path : paths) {
        reset_scripted_system();
        EXPECT_EQ(count_file_chars(path.c_str()), 0) << path;
        // Loading fails at its own counting pass, which accounts for the second bell, and must not
        // try the second open.
        EXPECT_EQ(load_text_file(path.c_str()), nullptr) << path;
        flush_output();
        EXPECT_EQ(scripted_system().output, "\a\a") << path;
        EXPECT_EQ(scripted_system().opens, 2) << path; // one for each call, none again
    }
}

// The file is rewritten after it was counted (open 1) and before it is
// loaded (open 2).
struct ChangeCase {
    const char* behaviour;
    // Fixes the size of the block: "07:30" gives 5 + 1 = 6 bytes, however long the file is by the
    // second open.
    std::string counted;
    std::string loaded_from;
    std::string text; // what the block holds before its zero byte
};

// clang-format off
const ChangeCase change_cases[] = {
    {"grown: cut at the counted size",   "07:30",          "07:30 and much more text", "07:30"},
    {"shrunk: ends where the file ends", "07:30 and more", "7:5",                      "7:5"},
    {"emptied",                          "07:30",          "",                         ""},
    {"grown from empty",                 "",               "07:30",                    ""},
};
// clang-format on

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.behaviour;
}

class ChangingFile : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangingFile, LoadingNeverPassesTheCountedSize) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    std::string path = dir.write("f.txt", c.counted);
    reset_scripted_system();
    // The hook receives the number of the open about to happen; acting only on 2 lets the counting
    // pass see the old contents.
    scripted_system().before_open = [&](int open) {
        if (open == 2)
            dir.write("f.txt", c.loaded_from);
    };
    std::size_t size = c.counted.size() + 1;
    std::unique_ptr<char[]> loaded = load_text_file(path.c_str());
    ASSERT_NE(loaded, nullptr);
    // The block is exactly the counted size; AddressSanitizer builds catch a
    // write beyond it, and the text must end inside it.
    const void* end = std::memchr(loaded.get(), '\0', size);
    // Must hold before the next check, which builds a string up to the first zero and would run
    // past the block without one.
    ASSERT_NE(end, nullptr);
    // In the shrunk row 14 characters are counted, so the block has 15 bytes, but the zero must
    // follow "7:5" directly at index 3.
    EXPECT_EQ(std::string(loaded.get()), c.text);
    // The lambda refers to dir and c, which end with this test, so it is taken out of the shared
    // scripted system.
    scripted_system().before_open = nullptr;
}

INSTANTIATE_TEST_SUITE_P(BetweenPasses, ChangingFile, ::testing::ValuesIn(change_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

// Here counting succeeds and only the second open fails. That must give null with no output at
// all, whereas a failure while counting rings the bell.
TEST(TextFileUnreadable, FileRemovedBeforeLoadingGivesNoneWithoutASecondBell) {
    TempDir dir;
    std::string path = dir.write("f.txt", "07:30");
    reset_scripted_system();
    scripted_system().before_open = [&](int open) {
        if (open == 2)
            std::filesystem::remove(path);
    };
    EXPECT_EQ(load_text_file(path.c_str()), nullptr);
    flush_output();
    EXPECT_EQ(scripted_system().output, "");
    scripted_system().before_open = nullptr;
}

} // namespace
