// The decimal reader's arithmetic in x87's extended format, step by step, at
// the edges of its rounding and of its range: each row holds what x87 gives,
// and where long double is x87's extended format the hardware is asked too.
#include "tests/long_double_decimal.h"
#include "tests/support.h"
#include "util/extended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The rows hold extended values as long double literals, exact in x87's own
// format and in arm64's 128-bit one alike: more significand bits and the same
// exponent range.
static_assert(std::numeric_limits<long double>::digits >= 64 &&
              std::numeric_limits<long double>::max_exponent == 16384 &&
              std::numeric_limits<long double>::min_exponent == -16381);

const long double infinity = std::numeric_limits<long double>::infinity();

// Both in_software and on_hardware switch on this, so a new step needs a case in each; without one
// it would fall through to their final return and yield 0.
enum class Step { times_ten, sum, quotient, to_double };

// One operation with its operands and the exact result. Values must be zero or positive and fit in
// 64 significant bits, or extended() could not carry them over unchanged.
struct StepCase {
    const char* behaviour;
    Step step;
    long double a;
    // Rows for times_ten and to_double put 0 here, and it is not read.
    long double b; // the second term of a sum, the divisor of a quotient
    // For to_double this is the rounded double, which a long double holds exactly.
    long double expected;
};

// clang-format off
const StepCase step_cases[] = {
    {"ten times, halfway at 64 bits, to the even below",  Step::times_ten, 0x8000000000000002p0L,     0,                          0xa000000000000002p3L},
    {"ten times, halfway at 64 bits, to the even above",  Step::times_ten, 0x8000000000000006p0L,     0,                          0xa000000000000008p3L},
    {"ten times 10^27, the first power rounded",          Step::times_ten, 1e27L,                     0,                          0x8.13f3978f8940984p+90L},
    {"ten times the greatest value overflows",            Step::times_ten, 0xf.fffffffffffffffp+16380L, 0,                        infinity},
    {"ten times the least subnormal",                     Step::times_ten, 0x1p-16445L,               0,                          0xap-16445L},
    {"ten times infinity",                                Step::times_ten, infinity,                  0,                          infinity},
    {"sum halfway at 64 bits, to the even below",         Step::sum,       0x1p64L,                   1,                          0x1p64L},
    {"sum halfway at 64 bits, to the even above",         Step::sum,       0x8000000000000001p1L,     1,                          0x8000000000000002p1L},
    {"sum just above halfway",                            Step::sum,       0x1p64L,                   0x1.0000000000000002p0L,    0x8000000000000001p1L},
    {"sum carried into the next power of two",            Step::sum,       0xffffffffffffffffp0L,     0.5L,                       0x1p64L},
    {"two subnormals summed into the normal range",       Step::sum,       0x7fffffffffffffffp-16445L, 0x1p-16445L,               0x1p-16382L},
    {"a term far below the other rounds away",            Step::sum,       1,                         0x1p-16445L,                1},
    {"sum overflows",                                     Step::sum,       0xf.fffffffffffffffp+16380L, 0xf.fffffffffffffffp+16380L, infinity},
    {"quotient rounded at 64 bits, up",                   Step::quotient,  1,                         3,                          0xa.aaaaaaaaaaaaaabp-5L},
    {"quotient rounded at 64 bits, down",                 Step::quotient,  9,                         10,                         0xe.666666666666666p-4L},
    {"quotient just below the normal range",              Step::quotient,  1,                         0xf.fffffffffffffffp+16380L, 0x1p-16384L},
    {"quotient by 10^4932, subnormal",                    Step::quotient,  3,                         0xd.72cb2a95c7ef6cdp+16380L, 0x7236d75ad7ba07dp-16441L},
    {"quotient halfway between subnormals, to even",      Step::quotient,  0x3p-16000L,               0x1p446L,                   0x2p-16445L},
    {"quotient of half the least subnormal, to zero",     Step::quotient,  0x1p-16000L,               0x1p446L,                   0},
    {"quotient by infinity",                              Step::quotient,  9,                         infinity,                   0},
    {"stored halfway at 53 bits, to the even below",      Step::to_double, 0x1.00000000000008p0L,     0,                          1},
    {"stored halfway at 53 bits, to the even above",      Step::to_double, 0x1.00000000000018p0L,     0,                          0x1.0000000000002p0L},
    {"stored just below halfway to 2^1024",               Step::to_double, 0xf.ffffffffffffbffp+1020L, 0,                         0x1.fffffffffffffp+1023L},
    {"stored halfway to 2^1024 overflows",                Step::to_double, 0xf.ffffffffffffcp+1020L,  0,                          infinity},
    {"stored past double's range",                        Step::to_double, 0x1p2000L,                 0,                          infinity},
    {"stored halfway between subnormals, to even",        Step::to_double, 0x1.8p-1074L,              0,                          0x1p-1073L},
    {"stored at half the least subnormal, to zero",       Step::to_double, 0x1p-1075L,                0,                          0},
    {"stored just above that, the least subnormal",       Step::to_double, 0x1.0000000000000002p-1075L, 0,                        0x1p-1074L},
    {"an extended subnormal stored",                      Step::to_double, 0x1p-16445L,               0,                          0},
};
// clang-format on

void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.behaviour;
}

// Splits a value into a 64-bit integer and a power of two. frexp gives a fraction from 0.5 up to
// 1, so scaling it by 2^64 sets the top bit and leaves no fraction bits for the table's values.
// For 3 the fraction is 0.75 and the exponent 2, which gives 0xC000000000000000 and 2 - 64 = -62.
// Zero gives a significand of 0.
Extended extended(long double value) {
    // Must come first: frexp leaves the exponent unspecified for infinity, and converting infinity
    // to an integer is undefined.
    if (std::isinf(value))
        return extended_of(1, 20000); // overflows
    int exponent = 0;
    long double fraction = std::frexp(value, &exponent);
    return extended_of(static_cast<std::uint64_t>(std::ldexp(fraction, 64)), exponent - 64);
}

// The way back from extended(): significand times two to the exponent, so 0xC000000000000000 and
// -62 give 3 again. The cast loses nothing, because the static_assert above demands at least 64
// digits.
long double value_of(Extended value) {
    if (is_infinite(value))
        return infinity;
    return std::ldexp(static_cast<long double>(value.significand), value.exponent);
}

// Converts the operands, runs the one step and converts the result back, so that rows and hardware
// results can all be compared as long double.
long double in_software(const StepCase& c) {
    switch (c.step) {
    case Step::times_ten:
        return value_of(times_ten(extended(c.a)));
    case Step::sum:
        return value_of(sum(extended(c.a), extended(c.b)));
    case Step::quotient:
        return value_of(quotient(extended(c.a), extended(c.b)));
    case Step::to_double:
        // Needs no value_of: the step already returns a double, and widening it changes nothing.
        return to_double(extended(c.a));
    }
    return 0;
}

// Each result goes through a volatile store, so that what is compared is the
// rounded value, never a wider register.
long double on_hardware(const StepCase& c) {
    volatile long double result = 0;
    volatile double stored = 0;
    switch (c.step) {
    case Step::times_ten:
        // A single rounding to 64 bits. 0x8000000000000002 times ten ends in 20 where the kept
        // values lie 8 apart; 20 is halfway between 16 and 24, and 16 wins because its last kept
        // bit is even.
        result = c.a * 10;
        break;
    case Step::sum:
        // From 2^64 on, neighbouring values lie 2 apart, so 2^64 + 1 is halfway and goes back to
        // the even 2^64.
        result = c.a + c.b;
        break;
    case Step::quotient:
        // Below the normal range the spacing stays at 2^-16445: 3 * 2^-16000 divided by 2^446 is
        // 1.5 of those units and rounds to the even 2.
        result = c.a / c.b;
        break;
    case Step::to_double:
        // Here the narrowing is itself the step: 1 + 2^-53 lies halfway between two doubles and
        // becomes 1.
        stored = static_cast<double>(c.a);
        return stored;
    }
    return result;
}

class ExtendedStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ExtendedStep, GivesWhatX87Gives) {
    const StepCase& c = GetParam();
    // Exact equality, with no tolerance, since a wrong last bit is what the rows look for. It does
    // not tell -0 from 0. Hexfloat shows that last bit, which decimal digits may hide.
    EXPECT_EQ(in_software(c), c.expected) << std::hexfloat << in_software(c);
    // Checks the table itself against the processor. A wider long double would keep more than 64
    // bits of 1/3 and disagree with a correct row, so it is left out there.
    if (long_double_is_extended) {
        EXPECT_EQ(on_hardware(c), c.expected) << "x87: " << std::hexfloat << on_hardware(c);
    }
}

// The behaviour texts become test names here too and must differ from one another.
INSTANTIATE_TEST_SUITE_P(Edges, ExtendedStep, ::testing::ValuesIn(step_cases),
                         [](const auto& info) { return case_name(info.param.behaviour); });

} // namespace
