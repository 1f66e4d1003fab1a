// x87's extended format in integers. No product or quotient is wider than 64
// bits: the 32-bit x86 compilers have no 128-bit integer type.
#include "util/extended.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace {

// A binary format: how many significand bits it keeps, the exponent of the
// lowest bit of its least subnormal, and that of the leading bit of its
// greatest finite value.
struct Format {
    int digits;
    int min_exponent;
    int max_exponent;
};

constexpr Format extended_format{64, -16445, 16383};
constexpr Format double_format{53, -1074, 1023};

constexpr int infinite_exponent = INT_MAX;
constexpr Extended infinity{std::uint64_t{1} << 63, infinite_exponent};

// A 128-bit unsigned integer in two halves.
struct Bits128 {
    std::uint64_t high;
    std::uint64_t low;
};

// The lowest `count` bits set, for a count of 0 to 64.
std::uint64_t low_bits(int count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// v >> count, for any count from 0 up, with bit 0 set where any bit that
// falls off is: such a sticky bit stays below the bits rounding looks at,
// and says whether the value lies exactly on one of them.
Bits128 shifted_right(Bits128 v, int count) {
    if (count == 0)
        return v;
    if (count >= 128)
        return {0, v.high != 0 || v.low != 0 ? 1U : 0U};
    if (count >= 64) {
        bool lost = v.low != 0 || (v.high & low_bits(count - 64)) != 0;
        return {0, (count == 64 ? v.high : v.high >> (count - 64)) | (lost ? 1U : 0U)};
    }
    bool lost = (v.low & low_bits(count)) != 0;
    return {v.high >> count, (v.low >> count) | (v.high << (64 - count)) | (lost ? 1U : 0U)};
}

// Rounds v × 2^exponent to nearest-even in `format`: past its greatest value
// to infinity, and below its normal range to a multiple of its least
// subnormal, which may be zero. The result is a significand of at most
// `format.digits` bits and the exponent of its lowest bit.
//
// Where bits below v were cut off, a sticky bit 0 stands for them; that is
// only ever done to a v whose leading bit is one of the top two, so that
// bringing it to the top moves the sticky bit by one place at most, still far
// below the bits kept.
Extended rounded(Bits128 v, int exponent, Format format) {
    if (v.high == 0 && v.low == 0)
        return {0, format.min_exponent};
    // The leading bit to bit 63 of `high`.
    int shift = v.high != 0 ? std::countl_zero(v.high) : 64 + std::countl_zero(v.low);
    if (shift >= 64)
        v = {v.low << (shift - 64), 0};
    else if (shift > 0)
        v = {(v.high << shift) | (v.low >> (64 - shift)), v.low << shift};
    exponent -= shift;
    int leading = exponent + 127;
    int lowest = std::max(leading - (format.digits - 1), format.min_exponent);
    // The bits kept, then the first one dropped (the half), then a sticky bit
    // for all the others: the bottom 66 bits.
    v = shifted_right(v, lowest - exponent - 2);
    std::uint64_t significand = (v.high << 62) | (v.low >> 2);
    bool half = (v.low & 2) != 0;
    bool below_half = (v.low & 1) != 0;
    if (half && (below_half || (significand & 1) != 0)) {
        // All ones carry into the next power of two.
        if (significand == low_bits(format.digits)) {
            significand = std::uint64_t{1} << (format.digits - 1);
            ++lowest;
        } else {
            ++significand;
        }
    }
    if (significand == 0)
        return {0, format.min_exponent};
    if (lowest + format.digits - 1 > format.max_exponent)
        return infinity;
    return {significand, lowest};
}

// (high × 2^64 + low) / divisor, for a divisor with its top bit set and high
// below it, so that the quotient fits in 64 bits: long division in 32-bit
// digits, each guessed from the divisor's top digit and corrected, at most
// twice (Knuth's algorithm D).
std::uint64_t divided(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                      std::uint64_t& remainder) {
    constexpr std::uint64_t base = std::uint64_t{1} << 32;
    std::uint64_t divisor_high = divisor >> 32;
    std::uint64_t divisor_low = divisor & (base - 1);
    std::uint64_t result = 0;
    std::uint64_t rest = high; // below the divisor after each digit
    for (std::uint64_t next : {low >> 32, low & (base - 1)}) {
        std::uint64_t digit = rest / divisor_high;
        std::uint64_t over = rest - digit * divisor_high;
        while (digit >= base || digit * divisor_low > ((over << 32) | next)) {
            --digit;
            over += divisor_high;
            if (over >= base)
                break;
        }
        // Worked modulo 2^64: the true value is below the divisor.
        rest = ((rest << 32) | next) - digit * divisor;
        result = (result << 32) | digit;
    }
    remainder = rest;
    return result;
}

} // namespace

bool is_infinite(Extended value) {
    return value.exponent == infinite_exponent;
}

Extended extended_of(std::uint64_t integer, int exponent) {
    return rounded({0, integer}, exponent, extended_format);
}

Extended to_extended(double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff)
        return infinity;
    if (biased == 0)
        return extended_of(fraction, -1074);
    // A normal double's 53 bits, moved to the top.
    return {(fraction | std::uint64_t{1} << 52) << 11, biased - 1075 - 11};
}

Extended times_ten(Extended value) {
    if (is_infinite(value))
        return value;
    // Ten times each 32-bit half: the products need 36 bits at most.
    std::uint64_t low_product = (value.significand & 0xffffffff) * 10;
    std::uint64_t high_product = (value.significand >> 32) * 10;
    std::uint64_t low = low_product + (high_product << 32);
    std::uint64_t carry = low < low_product ? 1 : 0;
    return rounded({(high_product >> 32) + carry, low}, value.exponent, extended_format);
}

Extended sum(Extended a, Extended b) {
    if (is_infinite(a) || is_infinite(b))
        return infinity;
    if (a.exponent < b.exponent)
        std::swap(a, b);
    // b's bits lined up under a's, a's significand filling the high half.
    Bits128 addend = shifted_right({b.significand, 0}, a.exponent - b.exponent);
    Bits128 total{a.significand + addend.high, addend.low};
    int exponent = a.exponent - 64;
    if (total.high < a.significand) {
        total = shifted_right(total, 1);
        total.high |= std::uint64_t{1} << 63;
        ++exponent;
    }
    return rounded(total, exponent, extended_format);
}

Extended quotient(Extended dividend, Extended divisor) {
    if (dividend.significand == 0 || is_infinite(divisor))
        return extended_of(0, 0);
    // 63 or 64 bits of dividend / divisor, from the dividend moved up by 63
    // bits (its top half is below the divisor), then two more from the
    // remainder, one at a time, enough for the bit after the 64th, and a
    // sticky bit for what remains.
    std::uint64_t remainder = 0;
    std::uint64_t high = divided(dividend.significand >> 1, dividend.significand << 63,
                                 divisor.significand, remainder);
    std::uint64_t low = 0;
    for (int bit = 63; bit >= 62; --bit) {
        // Twice the remainder against the divisor, without overflow.
        bool set = remainder >= divisor.significand - remainder;
        remainder = set ? remainder - (divisor.significand - remainder) : 2 * remainder;
        low |= static_cast<std::uint64_t>(set) << bit;
    }
    low |= remainder != 0 ? 1U : 0U;
    return rounded({high, low}, dividend.exponent - divisor.exponent - 127, extended_format);
}

double to_double(Extended value) {
    if (is_infinite(value))
        return std::bit_cast<double>(std::uint64_t{0x7ff} << 52);
    Extended d = rounded({0, value.significand}, value.exponent, double_format);
    if (is_infinite(d))
        return std::bit_cast<double>(std::uint64_t{0x7ff} << 52);
    // The biased exponent goes above the fraction; the significand's leading
    // bit, where it has one, adds the 1 a normal double's exponent field
    // holds beyond the subnormals' 0 (and carries a rounded-up subnormal into
    // the normal range).
    return std::bit_cast<double>((static_cast<std::uint64_t>(d.exponent + 1074) << 52) +
                                 d.significand);
}
