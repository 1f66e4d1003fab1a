// The decimal helpers: the lenient reader, bit for bit and the same as x87
// arithmetic gives, and the formatter's option checking and 32-byte limit.
#include "tests/long_double_decimal.h"
#include "tests/support.h"
#include "util/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace {

struct ParseCase {
    const char* behaviour;
    std::string text;
    double expected;
    bool one_ulp_off_allowed = false;
};

const std::string zeros_399(399, '0');
const std::string zeros_289(289, '0');

// clang-format off
const ParseCase parse_cases[] = {
    {"integer and fraction",                 "12.5",                            12.5},
    {"minus first",                          "-3.25",                           -3.25},
    {"no integer part",                      ".5",                              0.5},
    {"minus and no integer part",            "-.5",                             -0.5},
    {"comma skipped",                        "1,234.5",                         1234.5},
    {"letter skipped",                       "1e3",                             13},
    {"plus skipped",                         "+7",                              7},
    {"later minus skipped",                  "1-2",                             12},
    {"second point skipped",                 "12.34.56",                        0x1.8b0f27bb2fec6p+3}, // as "12.3456" reads
    {"no digits",                            "abc",                             0},
    {"minus alone is negative zero",         "-",                               -0.0},
    {"empty",                                "",                                0},
    {"fraction rounded twice",               ".0789",                           0x1.432ca57a786c2p-4},
    {"nine fraction digits rounded twice",   "0.333333333",                     0x1.5555554f9b516p-2},
    {"integer steps rounded twice",          "59348191339065891616",            0x1.9bcf90ca95780p+65},
    {"tenth fraction digit",                 ".1234567891",                     0.1234567891,              true},
    {"eleventh fraction digit after zeros",  "0.00000000001",                   1e-11,                     true},
    {"digit where a 32-bit divisor is zero", "0." + std::string(31, '0') + "5", 5e-32,                     true},
    {"twenty-three fraction digits",         "0.12345678901234567890123",       0.12345678901234567890123, true},
    {"three thousand fraction digits",       "0." + std::string(3000, '3'),     1.0 / 3,                   true},
    {"400-digit integer part",               "1" + zeros_399,                   std::numeric_limits<double>::infinity()},
    {"400-digit negative integer part",      "-1" + zeros_399,                  -std::numeric_limits<double>::infinity()},
    // The edges of the steps: halves at 64 and at 53 bits, the divisor past its
    // exact powers and at its end, and both ends of double's range.
    {"integer step halfway at 64 bits",      "41534160081485601492",            0x1.20337d44b2944p+65},
    {"integer step halfway at 53 bits",      "72338066710905512072",            0x1.f5f238347d041p+65},
    {"quotient kept to 64 bits in the sum",  ".96",                             0x1.eb851eb851eb9p-1},
    {"integer part past 2^64",               "18446744073709551617",            0x1p64},
    {"309 digits just below infinity",       "17976931348623162509" + zeros_289, 0x1.ffffffffffff9p+1023},
    {"309 digits rounded to infinity",       "17976931348623162510" + zeros_289, std::numeric_limits<double>::infinity()},
    {"divisor past 10^27",                   "0." + std::string(27, '0') + "123456789", 0x1.39000986ac1fcp-93},
    {"five thousand nines: divisor infinite", "0." + std::string(5000, '9'),    1},
    {"quotient below extended's normal range", "-0." + std::string(4931, '0') + "3", -0.0},
    {"digit after the divisor is infinite",  "-0." + std::string(4932, '0') + "9", -0.0},
    {"double subnormal",                     "0." + std::string(320, '0') + "123", 0x0.00000000000f8p-1022},
    {"least double subnormal",               "0." + std::string(323, '0') + "5", 0x0.0000000000001p-1022},
    {"digits below half the least subnormal", "0." + std::string(323, '0') + "247", 0},
    {"least normal's digits",                "0." + std::string(307, '0') + "22250738585072014", 0x0.fffffffffffffp-1022},
};
// clang-format on

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.behaviour;
}

class ParseDecimal : public ::testing::TestWithParam<ParseCase> {};

// Compared bit for bit, so that -0.0 and 0.0 differ. Where long double is
// x87's extended format, its own steps must give the same bits too.
TEST_P(ParseDecimal, GivesTheExpectedBits) {
    const ParseCase& c = GetParam();
    double got = parse_decimal(c.text.c_str());
    auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
    if (long_double_is_extended) {
        double x87 = parse_decimal_on_long_double(c.text.c_str());
        EXPECT_EQ(bits(got), bits(x87)) << std::hexfloat << got << " vs x87's " << x87;
    }
    if (c.one_ulp_off_allowed && bits(got) != bits(c.expected)) {
        double inf = std::numeric_limits<double>::infinity();
        EXPECT_TRUE(got == std::nextafter(c.expected, inf) ||
                    got == std::nextafter(c.expected, -inf))
            << std::hexfloat << got << " vs " << c.expected;
        return;
    }
    EXPECT_EQ(bits(got), bits(c.expected)) << std::hexfloat << got << " vs " << c.expected;
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseDecimal, ::testing::ValuesIn(parse_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

// A fixed stream of pseudo-random numbers (splitmix64): the same texts on
// every build.
class Stream {
  public:
    std::uint64_t next() {
        std::uint64_t z = state_ += 0x9e3779b97f4a7c15;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_ = 1;
};

// `count` digits, now and then a run of one digit: runs of 0s and 9s are
// where carries and exact halves turn up.
void add_digits(std::string& text, Stream& random, std::size_t count) {
    char run = random.below(4) == 0 ? "0959"[random.below(4)] : '\0';
    for (std::size_t i = 0; i < count; ++i)
        text +=
            run != '\0' && random.below(8) != 0 ? run : static_cast<char>('0' + random.below(10));
}

// A text of one of the shapes the reader meets or should survive, signed or
// not, now and then with a character it skips put in somewhere.
std::string generated_text(Stream& random) {
    std::string text;
    std::size_t shape = random.below(256);
    if (shape < 64) { // anything: digits, points, signs and other characters
        for (std::size_t n = random.below(24); n > 0; --n)
            text += "0123456789..-+, eE\t"[random.below(19)];
    } else if (shape < 128) { // an everyday number
        add_digits(text, random, random.below(8));
        text += '.';
        add_digits(text, random, random.below(12));
    } else if (shape < 176) { // integers around 2^53 and 2^64
        add_digits(text, random, 1 + random.below(25));
    } else if (shape < 224) { // fractions past the divisor's exact powers
        text = random.below(2) == 0 ? "0." : ".";
        add_digits(text, random, 20 + random.below(30));
    } else if (shape < 252) { // long integer and fraction parts
        add_digits(text, random, 15 + random.below(15));
        text += '.';
        add_digits(text, random, 15 + random.below(15));
    } else if (shape == 252) { // near the greatest double
        text = std::string("1797693134862316").substr(0, 10 + random.below(7));
        add_digits(text, random, 309 - text.size() - random.below(2));
    } else if (shape == 253) { // double subnormals and the least normals
        text = "0." + std::string(300 + random.below(24), '0');
        add_digits(text, random, 1 + random.below(17));
    } else if (shape == 254) { // the divisor near and past the end of its range
        text = "0." + std::string(random.below(16) == 0 ? 4925 + random.below(15) : 1, '0');
        add_digits(text, random, 1 + random.below(random.below(16) == 0 ? 40 : 4));
    } else { // integer parts past the greatest double
        add_digits(text, random, 300 + random.below(20));
    }
    if (random.below(8) == 0 && !text.empty()) {
        // Drawn one after the other: the order of a call's arguments is the
        // compiler's choice.
        std::size_t at = random.below(text.size());
        text.insert(at, 1, ",x +-."[random.below(6)]);
    }
    if (random.below(4) == 0)
        text.insert(0, 1, '-');
    return text;
}

// A million generated texts give the bits x87 gives. Where long double is
// x87's extended format each is compared with its own steps; on every build
// the results are folded into one digest, which is the same everywhere, so a
// build without x87 shows that it gives the same bits as those with it.
// A new generator or count makes a new digest: take it from an x86 build,
// where every text is compared with the hardware.
TEST(ParseDecimalGenerated, GivesTheBitsOfX87) {
    constexpr int count = 1'000'000;
    constexpr std::uint64_t expected_digest = 0xe0554924730d8c13;
    Stream random;
    // Each result is mixed in by xor and an odd multiplier, both one-to-one,
    // so that any one result that differs changes the digest.
    std::uint64_t digest = 0;
    int mismatches = 0;
    for (int i = 0; i < count; ++i) {
        std::string text = generated_text(random);
        auto bits = std::bit_cast<std::uint64_t>(parse_decimal(text.c_str()));
        digest = (digest ^ bits) * 0x100000001b3;
        if (!long_double_is_extended)
            continue;
        double x87 = parse_decimal_on_long_double(text.c_str());
        if (bits != std::bit_cast<std::uint64_t>(x87) && ++mismatches <= 5)
            ADD_FAILURE() << "\"" << text << "\" gives " << std::hexfloat
                          << std::bit_cast<double>(bits) << ", x87 " << x87;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(digest, expected_digest) << "digest 0x" << std::hex << digest;
}

struct FormatCase {
    const char* behaviour;
    double value;
    std::string options;
    bool null_options;
    const char* expected; // null when no block is returned
};

// clang-format off
const FormatCase format_cases[] = {
    // Accepted options.
    {"null options give six digits",   3.14159, "",                    true,  "3.141590"},
    {"empty options give six digits",  -2.5,    "",                    false, "-2.500000"},
    {"precision",                      3.14159, ".2",                  false, "3.14"},
    {"zero flag, width and precision", 3.14159, "08.3",                false, "0003.142"},
    {"left-justified",                 2.5,     "-8.1",                false, "2.5     "},
    {"plus sign",                      2.71828, "+.1",                 false, "+2.7"},
    {"space for the sign",             7.6,     " .0",                 false, " 8"},
    {"point kept by hash",             7,       "#.0",                 false, "7."},
    {"bare point is precision zero",   2.6,     ".",                   false, "3"},
    {"width and bare point",           2.6,     "5.",                  false, "    3"},
    {"precision with leading zeros",   0.5,     ".0003",               false, "0.500"},
    {"width 31 fills the block",       1,       "31",                  false, "                       1.000000"},
    {"31 characters without options",  1e24,    "",                    true,  "999999999999999983222784.000000"},
    {"precision 29 fills the block",   0.5,     ".29",                 false, "0.50000000000000000000000000000"},
    {"508 characters of flags",        1.5,     std::string(508, '-'), false, "1.500000"},
    // Refused options.
    {"string conversion",              1,       "s",                   false, nullptr},
    {"count conversion",               1,       "n",                   false, nullptr},
    {"star width",                     1,       "*",                   false, nullptr},
    {"second percent",                 1,       "%",                   false, nullptr},
    {"conversion after precision",     1,       ".2f%",                false, nullptr},
    {"length modifier",                1,       "L",                   false, nullptr},
    {"letters",                        1,       "abc",                 false, nullptr},
    {"grouping flag",                  1,       "'",                   false, nullptr},
    {"flag after width",               1,       "5-",                  false, nullptr},
    {"sign in precision",              1,       ".-2",                 false, nullptr},
    {"two points",                     1,       "1.2.3",               false, nullptr},
    {"width past int",                 1,       "99999999999",         false, nullptr},
    {"precision past int",             1,       ".99999999999",        false, nullptr},
    {"509 characters of flags",        1.5,     std::string(509, '-'), false, nullptr},
    // Results longer than 31 characters.
    {"32 characters without options",  -1e24,   "",                    true,  nullptr},
    {"large value",                    1e25,    "",                    false, nullptr},
    {"width 32",                       1,       "32",                  false, nullptr},
    {"width 40",                       1,       "40",                  false, nullptr},
    {"precision 30",                   0.5,     ".30",                 false, nullptr},
};
// clang-format on

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.behaviour;
}

class FormatDecimal : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDecimal, GivesTheTextOrNull) {
    const FormatCase& c = GetParam();
    std::unique_ptr<char[]> text =
        format_decimal(c.value, c.null_options ? nullptr : c.options.c_str());
    if (c.expected == nullptr) {
        EXPECT_EQ(text, nullptr) << text.get();
        return;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Options, FormatDecimal, ::testing::ValuesIn(format_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

} // namespace
