// The twelve conversions, each cut to 4 places; results compared bit for bit
// against the decimal that the conversion must yield.
#include "bits.h"
#include "cut_decimal.h"
#include "function_cases.h"
#include "library.h"

#include <limits>
#include <string>
#include <string_view>

namespace {

using Conversion = double (*)(double);

// Pairs a name with its function so that the case tables can pick a conversion by text.
struct Named {
    const char *name;
    Conversion f;
};

const Named conversions[] = {
    {"C2F", C2F}, {"F2C", F2C}, {"C2I", C2I}, {"I2C", I2C}, {"M2K", M2K}, {"K2M", K2M},
    {"F2M", F2M}, {"M2F", M2F}, {"K2P", K2P}, {"P2K", P2K}, {"L2G", L2G}, {"G2L", G2L},
};

Conversion conversion(std::string_view name)
{
    for (const Named &c : conversions)
        if (c.name == name)
            return c.f;
    // ADD_FAILURE records the failure but does not stop the test, so a callable function must
    // still be returned; a null pointer would crash the caller.
    ADD_FAILURE() << "no conversion " << name;
    return [](double) { return 0.0; };
}

TEST(Convert, EdgeCases)
{
    for (const cases::Conversion &c : cases::conversions) {
        SCOPED_TRACE(std::string(c.name) + "(" + exact(c.argument) + ") = " + c.expected);
        EXPECT_TRUE(SameDouble(conversion(c.name)(c.argument), cut_decimal(c.expected)));
    }
}

TEST(Convert, NegativeZeroKeepsItsSignWhereOnlyScaled)
{
    for (const cases::ConversionOfZero &c : cases::conversions_of_zero) {
        SCOPED_TRACE(c.name);
        // Scaling keeps the sign of -0.0, while adding a nonzero offset loses it. SameDouble tells
        // the two zeros apart, which a plain == would not.
        EXPECT_TRUE(SameDouble(conversion(c.name)(-0.0), c.expected));
    }
}

TEST(Convert, NonFiniteArgumentsGiveADouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Conversion all[] = {C2F, F2C, C2I, I2C, M2K, K2M, F2M, M2F, K2P, P2K, L2G, G2L};
    for (Conversion f : all) {
        EXPECT_TRUE(SameDouble(f(inf), inf));
        EXPECT_TRUE(SameDouble(f(-inf), -inf));
        // Only NaN-ness is checked here, since the sign and payload bits of a NaN are not part of
        // the promise.
        EXPECT_TRUE(std::isnan(f(std::numeric_limits<double>::quiet_NaN())));
    }
    // The largest double is about 1.798e308, so an intermediate factor above roughly 1.06 is
    // enough to overflow.
    EXPECT_TRUE(SameDouble(K2P(1.7e308), inf)); // temp overflows to infinity
}

} // namespace
