// Reading the target time from file contents.
#include "app/countdown.h"
#include "platform/platform.h"
#include "tests/scripted_system.h"
#include "tests/support.h"

#include <gtest/gtest.h>

namespace {

// Feeds read_target_time files with chosen bytes and checks its result, its output and the globals
// target_hour and target_minute. Each table row pairs a file's contents with the hour and minute
// expected, or with format_error for a refusal. The parameterized test writes the row to a
// temporary folder, resets the scripted system, presets both globals, calls the reader and flushes
// before comparing the output. A separate test covers paths that cannot be read at all, which give
// a different message.
constexpr int format_error = 999;
// Compared for equality, so a refusal must print this line once and nothing else; unlike the read
// error, it has no bell.
const std::string format_message = "FILE FORMAT ERROR!!\r\n";

// The contents are a std::string rather than a C string so that a row can hold a zero byte:
// "07\0:30" is given with its length of 6.
struct TargetCase {
    const char* behaviour;
    std::string contents;
    // Accepted numbers are expected modulo 256 in the range -128 to 127: 300 gives 300 - 256 = 44
    // and 232 gives -24. The marker 999 lies outside that range, so it cannot clash with a real
    // result.
    int hour; // format_error when the file must be refused
    // Wraps as the hour does, so 345 gives 89. Refused rows put 0 here, and it is not compared.
    int minute;
};

// clang-format off
const TargetCase target_cases[] = {
    {"short runs",                          "7:5",                         7,            5},
    {"leading zeros",                       "07:30",                       7,            30},
    {"midnight",                            "00:00",                       0,            0},
    {"CR LF and further lines ignored",     "07:30\r\nnext line\r\n",      7,            30},
    {"LF and further lines ignored",        "07:30\n22:00\n",              7,            30},
    {"CR before the text dropped",          "\r07:30",                     7,            30},
    {"CR inside the hour dropped",          "0\r7:30",                     7,            30},
    {"CR between colon and minute dropped", "07:\r30",                     7,            30},
    {"Ctrl-Z ends the text",                "07:3\x1a" "0",                7,            3},
    {"many leading zeros",                  "007:0030",                    7,            30},
    {"text after the minute ignored",       "07:30abc",                    7,            30},
    {"out of range hour kept",              "24:00",                       24,           0},
    {"hour 256 wraps to 0",                 "256:00",                      0,            0},
    {"hour 300 wraps to 44",                "300:00",                      44,           0},
    {"hour 232 wraps to -24",               "232:00",                      -24,          0},
    {"128 wraps to -128",                   "128:128",                     -128,         -128},
    {"minute 345 wraps to 89",              "12:345",                      12,           89},
    {"eleven digits wrap without overflow", "99999999999:00",              -1,           0},
    {"a hundred digits wrap",               std::string(100, '9') + ":1",  -1,           1},
    // Past 64 bits a saturated value would give 255 (-1) for these too.
    {"10^20 reduces to 0",                  "100000000000000000000:00",    0,            0},
    {"2^64 + 1 reduces to 1",               "18446744073709551617:5",      1,            5},
    {"no colon",                            "0730",                        format_error, 0},
    {"dash for colon",                      "07-30",                       format_error, 0},
    {"space before colon",                  "7 :30",                       format_error, 0},
    {"no hour",                             ":30",                         format_error, 0},
    {"minus sign",                          "-7:30",                       format_error, 0},
    {"plus sign",                           "+7:30",                       format_error, 0},
    {"leading space",                       " 07:30",                      format_error, 0},
    {"UTF-8 byte-order mark",               "\xEF\xBB\xBF" "07:30",        format_error, 0},
    {"empty file",                          "",                            format_error, 0},
    {"full-width digits",                   "\xEF\xBC\x90\xEF\xBC\x97:30", format_error, 0},
    {"nothing after the colon",             "07:",                         format_error, 0},
    {"line end after the colon",            "07:\r\n30",                   format_error, 0},
    {"space after the colon",               "7: 30",                       format_error, 0},
    {"NUL before the colon",                std::string("07\0:30", 6),     format_error, 0},
    {"only CR bytes",                       "\r\r\r",                      format_error, 0},
    {"Ctrl-Z before the minute",            "07:\x1a" "30",                format_error, 0},
};
// clang-format on

void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.behaviour;
}

class TargetFile : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetFile, ReadsOrRefuses) {
    const TargetCase& c = GetParam();
    TempDir dir;
    std::string path = dir.write("timer.txt", c.contents);
    reset_scripted_system();
    // No row expects 11 for either value, so a reader that returned true without storing both
    // would fail the comparisons below.
    target_hour = 11;
    target_minute = 11;
    bool ok = read_target_time(path.c_str());
    flush_output();
    // For a refused file only the result and the message are checked, not what the globals hold
    // afterwards.
    if (c.hour == format_error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(scripted_system().output, format_message);
    } else {
        // Stops the test on a wrong refusal, showing the message printed, instead of going on to
        // compare globals that may still hold the preset 11.
        ASSERT_TRUE(ok) << scripted_system().output;
        EXPECT_EQ(scripted_system().output, "");
        EXPECT_EQ(target_hour, c.hour);
        EXPECT_EQ(target_minute, c.minute);
    }
}

// Names must be unique within the suite, so two descriptions may not differ in punctuation alone:
// "2^64 + 1 reduces to 1" becomes 2_64___1_reduces_to_1.
INSTANTIATE_TEST_SUITE_P(Contents, TargetFile, ::testing::ValuesIn(target_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

TEST(TargetFileErrors, UnreadableFileRingsTheBellThenReportsOnce) {
    TempDir dir;
    // The empty name gives the temporary folder itself, so the second path exists but is not a
    // file.
    const std::string paths[] = {dir.path("missing.txt"), dir.path("")};
    for (const std::string& path : paths) {
        // Reset for each path, so that the second comparison does not see the first path's output.
        reset_scripted_system();
        EXPECT_FALSE(read_target_time(path.c_str())) << path;
        flush_output();
        EXPECT_EQ(scripted_system().output, "\aFILE READ ERROR!!\r\n") << path;
    }
}

} // namespace
