// RADIX: text in radixes 2 to 36, sign only in radix 10.
#include "function_cases.h"
#include "library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Radix, Texts)
{
    for (const cases::Radix &c : cases::radix) {
        SCOPED_TRACE(std::to_string(c.in_val) + " in radix " + std::to_string(c.radix));
        EXPECT_EQ(RADIX(c.in_val, c.radix), c.expected);
    }
}

TEST(Radix, ZeroIsOneDigitInEveryRadix)
{
    // STREQ requires exactly one digit, with no empty text and no leading zeros.
    for (zint radix = 2; radix <= 36; radix++)
        EXPECT_STREQ(RADIX(0, radix), "0") << radix;
}

TEST(Radix, ResultTextOutlivesTheCallUntilTheNext)
{
    const char *first = RADIX(255, 16);
    AUTHOR();
    TRUNCATE(1.5, 0);
    // 255 is 15 * 16 + 15, hence two digits f. This pointer is not read again after the next
    // RADIX, which may reuse its storage.
    EXPECT_STREQ(first, "ff");
    const char *second = RADIX(10, 2);
    EXPECT_STREQ(second, "1010");
}

} // namespace
