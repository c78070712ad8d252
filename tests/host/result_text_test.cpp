// Result texts that a host cannot take (unreadable, too long, not UTF-8)
// become #VALUE! in their cell and one message naming the function; nothing
// faults.
#include "addin/utf8.h"
#include "eval_helper.h"

#include <gtest/gtest.h>

namespace {

using namespace zanbok;

TEST(ResultText, UnreadableOrOverlongIsAnErrorValueNamed)
{
    AddIn addin(std::string(FIXTURE_DIR) + "/bad_results.so");
    std::vector<std::string> messages;
    addin.set_reporter([&](const std::string &m) { messages.push_back(m); });

    struct Case {
        const char *formula, *expected, *message;
    } cases[] = {
        {"GOOD()", "fine", nullptr},
        {"UNMAPPED()", "#VALUE!", "UNMAPPED returned a text that cannot be read"},
        {"RUNOFF()", "#VALUE!", "RUNOFF returned a text that cannot be read"},
        {"NULLTEXT()", "#VALUE!", "NULLTEXT returned a null text"},
        {"LONGTEXT()", "#VALUE!",
         "LONGTEXT returned a text that cannot be read or is longer "
         "than 32767 bytes"},
        {"NOTUTF8(0)", "#VALUE!", "NOTUTF8 returned a text that is not UTF-8"},
        {"NOTUTF8(1)", "#VALUE!", nullptr}, // an overlong form, told once per function
        {"NOTUTF8(2)", "#VALUE!", nullptr}, // a surrogate
        {"NOTUTF8(3)", "#VALUE!", nullptr}, // past the last code point
        {"NOTUTF8(4)", "#VALUE!", nullptr}, // a sequence cut short
        {"NOTUTF8(5)", "fine", nullptr},
        {"CONTROLS()", "a\x1B[2Jb\ac\xC2\x9B" "0m", nullptr}, // UTF-8: escaped where shown
        {"GOOD()&UNMAPPED()&GOOD()", "#VALUE!", nullptr}, // told once per function
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formula);
        messages.clear();
        EXPECT_EQ(eval_with(addin, c.formula), c.expected);
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].rfind(c.message, 0), 0u) << messages[0];
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

// The well-formed start of a text ends at the first byte of its first bad
// sequence wherever that falls among ASCII read eight bytes at a time, and a
// good sequence anywhere keeps it going.
TEST(ResultText, Utf8CheckFindsTheFirstBadSequenceAnywhere)
{
    const std::string bad[] = {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                               "\xE2\x82"};
    for (std::size_t k = 0; k < 18; k++) {
        SCOPED_TRACE(k);
        const std::string before(k, 'a'), after(9, 'b');
        for (const std::string &b : bad)
            EXPECT_EQ(valid_utf8_prefix(before + b + after), k) << b.size();
        std::string good = before + "\xE2\x82\xAC" + after; // the euro sign
        EXPECT_EQ(valid_utf8_prefix(good), good.size());
        EXPECT_TRUE(is_utf8(before + after));
    }
}

} // namespace
