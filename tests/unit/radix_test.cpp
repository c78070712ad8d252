// RADIX: text in radixes 2 to 36, sign only in radix 10.
#include "library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    zint in_val;
    zint radix;
    std::string expected;
};

TEST(Radix, Texts)
{
    const Case cases[] = {
        {255, 16, "ff"},
        {-1, 16, "ffff"},
        {-100, 16, "ff9c"},
        {-32768, 16, "8000"},
        {-5, 10, "-5"},
        {-32768, 10, "-32768"},
        {32767, 10, "32767"},
        {5, 2, "101"},
        {-1, 2, std::string(16, '1')},
        {-32768, 2, "1" + std::string(15, '0')},
        {-1, 8, "177777"},
        {35, 36, "z"},
        {36, 36, "10"},
        {32767, 36, "pa7"},
        {-1, 36, "1ekf"},
        {-1, 3, "10022220020"},
        {1, 1, "Error!"},
        {1, 0, "Error!"},
        {1, -10, "Error!"},
        {1, 37, "Error!"},
        {1, -32768, "Error!"},
        {1, 32767, "Error!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.in_val) + " in radix " + std::to_string(c.radix));
        EXPECT_EQ(RADIX(c.in_val, c.radix), c.expected);
    }
}

TEST(Radix, ZeroIsOneDigitInEveryRadix)
{
    for (zint radix = 2; radix <= 36; radix++)
        EXPECT_STREQ(RADIX(0, radix), "0") << radix;
}

TEST(Radix, ResultTextOutlivesTheCallUntilTheNext)
{
    const char *first = RADIX(255, 16);
    AUTHOR();
    TRUNCATE(1.5, 0);
    EXPECT_STREQ(first, "ff");
    const char *second = RADIX(10, 2);
    EXPECT_STREQ(second, "1010");
}

} // namespace
