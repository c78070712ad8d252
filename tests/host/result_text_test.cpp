// Result texts that a host cannot take become #VALUE! in their cell and one
// message naming the function; nothing faults.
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

} // namespace
