// The decimal reader worked out in this machine's own long double, to compare
// parse_decimal with: where long double is x87's extended format (x86), each
// step here is the hardware's own. Shared by the unit tests and the fuzz
// target.
#pragma once

#include <limits>

// Whether long double is x87's extended format, so that the hardware can be
// compared with. Elsewhere it rounds otherwise (113 significand bits on
// arm64), and the comparisons are left out.
constexpr bool long_double_is_extended = std::numeric_limits<long double>::digits == 64;

// parse_decimal's steps on long double. Every double goes through a volatile
// store: 32-bit x87 code may otherwise keep it in a register, unrounded.
inline double parse_decimal_on_long_double(const char* text) {
    if (*text == '\0')
        return 0.0;
    double sign = *text == '-' ? -1.0 : 1.0;
    volatile double value = 0.0;
    bool in_fraction = false;
    long double divisor = 1;
    for (const char* p = text; *p != '\0'; ++p) {
        bool digit = *p >= '0' && *p <= '9';
        if (*p == '.')
            in_fraction = true;
        else if (digit && in_fraction) {
            divisor *= 10;
            value = static_cast<double>(value + (*p - '0') / divisor);
        } else if (digit)
            value = static_cast<double>(static_cast<long double>(value) * 10 + (*p - '0'));
    }
    volatile double result = sign * value;
    return result;
}
