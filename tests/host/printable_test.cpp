// What a message shows of bytes that are no character, or a character that
// would act on the terminal: each as an escape, the rest as it is.
#include "printable.h"

#include <gtest/gtest.h>

namespace {

TEST(Printable, EscapesWhatIsNoShownCharacter)
{
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"plain A1", "plain A1"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},         // é, two bytes each
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},           // a character of four bytes
        {"a\x80z", "a\\x80z"},                              // a stray continuation byte
        {"\xC0\x80", "\\xC0\\x80"},                         // an overlong NUL
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                // a surrogate
        {"\xF8\x88\x80\x80\x80", "\\xF8\\x88\\x80\\x80\\x80"}, // no lead byte of UTF-8
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},       // past U+10FFFF
        {"x\xE2\x82", "x\\xE2\\x82"},                       // cut short at the end
        {"\xE2\x82z", "\\xE2\\x82z"},                       // cut short by a letter
        {"\x1B[31m", "\\x1B[31m"},                          // a terminal's escape
        {"\x7F\t\n\r", "\\x7F\\t\\n\\r"},
        {"\xC2\x85", "\\u0085"},                            // a C1 control
        {"\xE2\x80\xAE", "\\u202E"},                        // right-to-left override
    };
    for (const auto &c : cases)
        EXPECT_EQ(zanbok::printable(c.text), c.shown) << c.text;
}

} // namespace
