// Exact comparison of doubles: same bits, so -0.0 differs from 0.0 and a NaN
// matches only a NaN.
#ifndef ZANBOK_TEST_BITS_H
#define ZANBOK_TEST_BITS_H

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string exact(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (%a)", v, v);
    return buf;
}

inline ::testing::AssertionResult SameDouble(double actual, double expected)
{
    bool same = (std::isnan(actual) && std::isnan(expected)) ||
                std::bit_cast<uint64_t>(actual) == std::bit_cast<uint64_t>(expected);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << exact(actual) << ", want " << exact(expected);
}

#endif
