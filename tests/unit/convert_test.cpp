// The twelve conversions, each cut to 4 places; results compared bit for bit
// against the decimal that the conversion must yield.
#include "bits.h"
#include "cut_decimal.h"
#include "library.h"

#include <limits>
#include <string>

namespace {

using Conversion = double (*)(double);

struct Case {
    const char *name;
    Conversion f;
    double argument;
    const char *expected; // the decimal cut to 4 places
};

TEST(Convert, EdgeCases)
{
    const Case cases[] = {
        {"C2F", C2F, 0, "32"},
        {"C2F", C2F, 100, "212"},
        {"C2F", C2F, -40, "-40"},
        {"C2F", C2F, 10, "50"},
        {"C2F", C2F, 37, "98.6"},
        {"C2F", C2F, 1, "33.7999"}, // 33.8 is stored just below: cut, not rounded
        {"C2F", C2F, 32, "89.5999"},
        {"C2F", C2F, -18, "-0.3999"}, // the product is rounded to double first
        {"F2C", F2C, 212, "100"},
        {"F2C", F2C, 212.0001, "99.9"},
        {"F2C", F2C, 32, "0"},
        {"F2C", F2C, 0, "-17.76"},
        {"F2C", F2C, -40, "-39.96"},
        {"F2C", F2C, 98.6, "36.963"},
        {"F2C", F2C, 50, "9.99"},
        {"F2C", F2C, 100, "37.74"},
        {"C2I", C2I, 2.54, "1"},
        {"C2I", C2I, 1, "0.3937"},
        {"C2I", C2I, 0, "0"},
        {"I2C", I2C, 1, "2.54"},
        {"I2C", I2C, 12, "30.48"},
        {"I2C", I2C, 100, "254.0005"},
        {"M2K", M2K, 1, "1.6093"},
        {"M2K", M2K, 100, "160.9347"},
        {"M2K", M2K, 0.62137, "1"},
        {"K2M", K2M, 1, "0.6213"},
        {"K2M", K2M, 100, "62.137"},
        {"K2M", K2M, -1, "-0.6213"},
        {"K2M", K2M, 1.609344, "0.9999"},
        {"F2M", F2M, 1, "0.3048"},
        {"F2M", F2M, -10, "-3.048"},
        {"M2F", M2F, 1, "3.2808"},
        {"M2F", M2F, 100, "328.0839"},
        {"M2F", M2F, 0.3048, "1"},
        {"K2P", K2P, 1, "2.205"},
        {"K2P", K2P, 100, "220.5"},
        {"P2K", P2K, 1, "0.454"},
        {"P2K", P2K, 2.205, "1.001"},
        {"P2K", P2K, 100, "45.3999"},
        {"P2K", P2K, 50, "22.6999"},
        {"L2G", L2G, 1, "0.264"},
        {"L2G", L2G, 100, "26.4"},
        {"L2G", L2G, 3.785, "0.9992"},
        {"L2G", L2G, 0, "0"},
        {"G2L", G2L, 1, "3.785"},
        {"G2L", G2L, 100, "378.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + exact(c.argument) + ") = " + c.expected);
        EXPECT_TRUE(SameDouble(c.f(c.argument), cut_decimal(c.expected)));
    }
}

TEST(Convert, NegativeZeroKeepsItsSignWhereOnlyScaled)
{
    struct Zero {
        const char *name;
        Conversion f;
        double expected;
    };
    const Zero cases[] = {
        {"C2F", C2F, 32},   {"F2C", F2C, cut_decimal("-17.76")},
        {"C2I", C2I, -0.0}, {"I2C", I2C, -0.0},
        {"M2K", M2K, -0.0}, {"K2M", K2M, -0.0},
        {"F2M", F2M, -0.0}, {"M2F", M2F, -0.0},
        {"K2P", K2P, -0.0}, {"P2K", P2K, -0.0},
        {"L2G", L2G, -0.0}, {"G2L", G2L, -0.0},
    };
    for (const Zero &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(SameDouble(c.f(-0.0), c.expected));
    }
}

TEST(Convert, NonFiniteArgumentsGiveADouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Conversion all[] = {C2F, F2C, C2I, I2C, M2K, K2M, F2M, M2F, K2P, P2K, L2G, G2L};
    for (Conversion f : all) {
        EXPECT_TRUE(SameDouble(f(inf), inf));
        EXPECT_TRUE(SameDouble(f(-inf), -inf));
        EXPECT_TRUE(std::isnan(f(std::numeric_limits<double>::quiet_NaN())));
    }
    EXPECT_TRUE(SameDouble(K2P(1.7e308), inf)); // temp overflows to infinity
}

} // namespace
