// TRUNCATE: results compared bit for bit.
#include "bits.h"
#include "function_cases.h"
#include "library.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

const double inf = std::numeric_limits<double>::infinity();

TEST(Truncate, CutsTowardZeroWithoutRounding)
{
    for (const cases::Truncate &c : cases::truncate) {
        SCOPED_TRACE(exact(c.number) + " to " + std::to_string(c.prec));
        EXPECT_TRUE(SameDouble(TRUNCATE(c.number, c.prec), c.expected));
    }
}

TEST(Truncate, ResultIsTheSumOfTwoRoundedParts)
{
    // 1 + 14/100: one unit in the last place above the double nearest to 1.14.
    double expected = std::strtod("1.140000000000000124344978758017532527446746826171875", nullptr);
    EXPECT_TRUE(SameDouble(TRUNCATE(1.15, 2), expected));
    EXPECT_TRUE(SameDouble(TRUNCATE(1.15, 2), std::nextafter(1.14, 2.0)));
}

TEST(Truncate, PowerIsBuiltByRepeatedMultiplication)
{
    // 308 products of ten give 9.999999999999998e307, not 1e308: a fraction
    // of 0.5 scales and comes back exactly, and 0.25 * that power rounds to
    // a value that divides back to 0.25 only through the same product.
    EXPECT_TRUE(SameDouble(TRUNCATE(0.5, 308), 0.5));
    EXPECT_TRUE(SameDouble(TRUNCATE(7.25, 308), 7.25));
    double ordinary = TRUNCATE(1.0 / 3.0, 308);
    EXPECT_TRUE(std::isfinite(ordinary));
    EXPECT_GT(ordinary, 0.33);
    EXPECT_LE(ordinary, 1.0 / 3.0);
}

TEST(Truncate, CountsPastTheDoubleRangeGiveNaN)
{
    for (zint prec : {309, 400, 32767}) {
        SCOPED_TRACE(prec);
        EXPECT_TRUE(std::isnan(TRUNCATE(1.5, prec)));
        EXPECT_TRUE(std::isnan(TRUNCATE(0.0, prec)));
        EXPECT_TRUE(std::isnan(TRUNCATE(inf, prec)));
    }
}

// Ten to the power n as `n` products of ten, each rounded to double: the
// power TRUNCATE is defined with.
double product_of_tens(int n)
{
    double power = 1.0;
    for (int i = 0; i < n; i++)
        power = 10.0 * power;
    return power;
}

// The nearest double to ten to the power n, from the decimal text: what pow()
// or a table of powers gives.
double nearest_power_of_ten(int n)
{
    return std::strtod(("1e" + std::to_string(n)).c_str(), nullptr);
}

// The steps of the cut over a given power, one rounded operation each.
double cut_with(double number, double power)
{
    double integ;
    double remain = std::modf(number, &integ);
    double tmp;
    std::modf(remain * power, &tmp);
    return integ + tmp / power;
}

TEST(Truncate, AboveTwentyTwoPlacesThePowerIsTheProductNotTheNearestPower)
{
    // 0.1 scaled by 10^23 and divided back is 0.1 again.
    EXPECT_TRUE(SameDouble(TRUNCATE(0.1, 23), 0.1));
    EXPECT_TRUE(SameDouble(TRUNCATE(0.1, 23), cut_with(0.1, product_of_tens(23))));

    // Every count from 23 to 308 where the two powers differ and the result
    // shows it, over a spread of fractions.
    const double numbers[] = {0.1,  0.3,  0.7,    1.0 / 3.0, 2.0 / 3.0,
                              -0.1, -0.9, 12.345, -7.77,     0.123456789};
    int telling = 0;
    for (int prec = 23; prec <= 308; prec++) {
        double product = product_of_tens(prec), nearest = nearest_power_of_ten(prec);
        if (product == nearest)
            continue;
        for (double number : numbers) {
            double expected = cut_with(number, product);
            if (SameDouble(expected, cut_with(number, nearest)))
                continue;
            telling++;
            SCOPED_TRACE(exact(number) + " to " + std::to_string(prec));
            EXPECT_TRUE(SameDouble(TRUNCATE(number, static_cast<zint>(prec)), expected));
        }
    }
    EXPECT_GT(telling, 20) << "cases where the power decides the result";
}

} // namespace
