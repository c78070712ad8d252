// CENTER over the QPW stand-in: results, error texts and the order of host calls.
#include "function_cases.h"
#include "library.h"
#include "qpw_calls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using qpw::OptArg;

using cases::columns;
using cases::spaces;

// The returned pointer is copied into a std::string before the Call is destroyed, so a later
// CENTER cannot change a result already taken.
std::string center(std::vector<OptArg> args)
{
    qpw::Call call;
    return CENTER(call.args(std::move(args)));
}

TEST(Center, PadsToCentreTheText)
{
    for (const cases::Center &c : cases::center_texts()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(center(c.args), c.expected);
    }
}

TEST(Center, ErrorTexts)
{
    qpw::record_journal(true);
    for (const cases::Center &c : cases::center_errors()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(center(c.args), c.expected);
        // The journal is still readable after the helper's Call has ended; a bad argument must be
        // rejected before the text is asked for.
        for (const std::string &op : host_calls())
            EXPECT_EQ(op.find("GETOPTSTRING"), std::string::npos) << "text fetched: " << op;
    }
}

TEST(Center, AsksTheHostInOrder)
{
    qpw::record_journal(true);
    for (const cases::CenterCalls &c : cases::center_calls()) {
        SCOPED_TRACE(c.what);
        center(c.args);
        EXPECT_EQ(host_calls(), c.calls);
    }
}

TEST(Center, LongTextsAreCutToTheBuffer)
{
    // A 255-byte buffer holds 254 characters and the NUL, so 300 are cut to 254. With width 32767
    // the padding is half the width less half the cut text: 16383 - 127 = 16256 spaces.
    std::string long_text(300, 'x');
    EXPECT_EQ(center({OptArg::of(long_text), OptArg::of(columns(1))}), std::string(254, 'x'));
    EXPECT_EQ(center({OptArg::of(long_text), OptArg::of(columns(1)), OptArg::of(32767)}),
              spaces(16383 - 127) + std::string(254, 'x'));
}

TEST(Center, ResultTextLastsUntilTheNextCenter)
{
    qpw::Call call;
    const char *first = CENTER(call.args({OptArg::of("Hi"), OptArg::of(columns(1))}));
    // Calls to other functions that return text or nothing of interest come between, to show that
    // they leave CENTER's text alone.
    RADIX(255, 16);
    AUTHOR();
    EXPECT_STREQ(first, "      Hi");
}

} // namespace
