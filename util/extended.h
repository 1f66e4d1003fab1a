// x87's extended format, worked out in integers: a 64-bit significand,
// rounded to nearest-even, a 15-bit exponent and subnormals below its normal
// range. The decimal reader's steps are made in it, so that they give the same
// bits on every machine, whatever its long double is. It holds only what the
// reader needs: values are never negative and never NaN.
#pragma once

#include <cstdint>

// significand × 2^exponent. A normal value has bit 63 of the significand set.
// A subnormal one has the least exponent and a smaller significand, and zero
// is a zero significand there. Infinity has an exponent of its own.
struct Extended {
    std::uint64_t significand;
    int exponent;
};

bool is_infinite(Extended value);

// integer × 2^exponent, rounded to the format; exact wherever it fits.
Extended extended_of(std::uint64_t integer, int exponent);

// A non-negative double, exactly.
Extended to_extended(double value);

// Each rounded once to the format, from the exact result.
Extended times_ten(Extended value);
Extended sum(Extended a, Extended b);
// The dividend is zero or normal, the divisor normal or infinite.
Extended quotient(Extended dividend, Extended divisor);

// Rounded to nearest-even within double's range: past it infinity, below its
// normal range a double subnormal or zero.
double to_double(Extended value);
