// The QPW stand-in's own promises: handles valid only for their call, the
// host error value, texts cut to the caller's buffer, a bounded journal.
#include "qpw/qpw_standin.h"
#include "zanbok/qpw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

// Every operator new of this program is counted, so a test can show that a
// stretch of host operations allocated nothing.
namespace {
// Counts for the whole program, test framework included, so a test must compare two readings and
// not the value itself.
std::size_t news = 0;
}

void *operator new(std::size_t size)
{
    // malloc(0) may return null, but operator new must return a usable pointer even for size 0, so
    // one byte is asked for instead.
    news++;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so both forms of delete must give it
// back with free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using qpw::CellValue;
using qpw::OptArg;

TEST(QpwStandIn, HandlesLastForTheirCallOnly)
{
    // Declared outside the block so that the handles outlive the Call that issued them.
    RefHandle range;
    OAHandle args;
    {
        qpw::Call call;
        range = call.range(qpw::column({1, 2, 3}));
        args = call.args({OptArg::of(5)});
        EXPECT_EQ(QPROPUREROWCOUNT(range), 3);
        EXPECT_EQ(QPROPUREGETOPTVALUECOUNT(args), 1);
        EXPECT_NE(range, args);
    }
    qpw::Call next;
    // Under the next Call the old handles read as an empty range and an empty list; the cell read
    // gives the host error value.
    EXPECT_EQ(QPROPUREROWCOUNT(range), 0);
    EXPECT_EQ(QPROPUREGETOPTVALUECOUNT(args), 0);
    EXPECT_TRUE(qpw::is_error_value(QPROPUREGETCELLNUMBERVALUE(range, 0, 0, 0)));
    // The Call named next is still open here, and a second one at the same time is refused with an
    // exception.
    EXPECT_THROW(qpw::Call nested, std::logic_error);
}

// Handle 0 means "no range": the counter of handles skips it when it wraps
// past 65535, as it does in a long-running process.
TEST(QpwStandIn, HandleZeroIsNeverGiven)
{
    std::size_t zeros = 0, misread = 0;
    // Two handles a turn make 280000, more than four times the 65535 nonzero values of a 16-bit
    // handle, so the counter has to wrap.
    for (int i = 0; i < 140000; i++) {
        qpw::Call call;
        RefHandle range = call.range(qpw::column({1, 2, 3}));
        OAHandle args = call.args({OptArg::of(5)});
        // Failures are summed and checked once after the loop, so a broken counter gives one
        // message rather than thousands.
        zeros += range == 0;
        zeros += args == 0;
        misread += QPROPUREROWCOUNT(range) != 3 || QPROPUREGETOPTVALUECOUNT(args) != 1;
    }
    EXPECT_EQ(zeros, 0u);
    EXPECT_EQ(misread, 0u);
}

TEST(QpwStandIn, ManyHandlesInOneCallEachReadTheirOwnRange)
{
    // Enough ranges and lists in one call that the stand-in's slots grow
    // while earlier handles are live, twice over, so that reused slots are
    // read as well as new ones.
    for (int round = 0; round < 2; round++) {
        qpw::Call call;
        std::vector<RefHandle> ranges;
        std::vector<OAHandle> lists;
        // Every other list is read where the caller keeps it.
        std::vector<std::vector<OptArg>> kept(40);
        // kept has its full size before the loop, so the lists read in place do not move while
        // their handles are live. Odd turns use the caller's list, even turns pass a copy.
        for (int i = 0; i < 40; i++) {
            ranges.push_back(call.range(qpw::column({double(i), double(i + 1000)})));
            kept[i] = {OptArg::of(qpw::row({double(-i)})), OptArg::of("t"), OptArg::of(double(i))};
            lists.push_back(i % 2 ? call.args_in_place(kept[i]) : call.args(kept[i]));
        }
        for (int i = 0; i < 40; i++) {
            SCOPED_TRACE(i);
            // For i = 3 the range holds 3 and 1003, the nested row holds -3 and the last option is
            // 3, so a mixed-up slot shows as a wrong number.
            EXPECT_EQ(QPROPUREGETCELLNUMBERVALUE(ranges[i], 1, 0, 0), i + 1000);
            RefHandle inner = QPROPUREGETOPTREFHANDLE(lists[i], 0);
            EXPECT_EQ(QPROPUREGETCELLNUMBERVALUE(inner, 0, 0, 0), -i);
            EXPECT_EQ(QPROPUREGETOPTNUMBER(lists[i], 2), i);
        }
    }
}

TEST(QpwStandIn, ErrorValueIsItsOwnNaN)
{
    double err = QPROPUREERR();
    EXPECT_TRUE(std::isnan(err));
    EXPECT_TRUE(qpw::is_error_value(err));
    // The error value is recognised by more than being a NaN: neither the standard quiet NaN nor
    // the result of 0 times infinity may pass for it.
    EXPECT_FALSE(qpw::is_error_value(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(qpw::is_error_value(0.0 * std::numeric_limits<double>::infinity()));
}

TEST(QpwStandIn, CellsReadAsNumbers)
{
    qpw::Call call;
    // Cells are given row by row: 4 and a text in row 0, an empty cell and an error in row 1. Text
    // and empty cells read as 0.
    RefHandle h = call.range(qpw::grid(
        2, 2, {CellValue::of(4), CellValue::text(), CellValue::empty(), CellValue::error()}));
    EXPECT_EQ(QPROPURECOLUMNCOUNT(h), 2);
    EXPECT_EQ(QPROPUREGETCELLNUMBERVALUE(h, 0, 0, 0), 4);
    EXPECT_EQ(QPROPUREGETCELLNUMBERVALUE(h, 0, 1, 0), 0);
    EXPECT_EQ(QPROPUREGETCELLNUMBERVALUE(h, 1, 0, 0), 0);
    // In turn: the error cell, a row past the end, a column past the end, a negative row, and a
    // nonzero third index.
    for (auto [r, c, third] : {std::tuple{1, 1, 0}, {2, 0, 0}, {0, 2, 0}, {-1, 0, 0}, {0, 0, 1}})
        EXPECT_TRUE(qpw::is_error_value(QPROPUREGETCELLNUMBERVALUE(h, r, c, third)))
            << r << c << third;
}

TEST(QpwStandIn, TextsFitTheBuffer)
{
    qpw::Call call;
    // "aé€" is 1 + 2 + 3 bytes; a 5-byte buffer keeps "aé", not half of the euro sign.
    OAHandle h = call.args({OptArg::of("a\xC3\xA9\xE2\x82\xAC"), OptArg::of(7)});
    char buffer[16];
    std::memset(buffer, 'z', sizeof buffer);
    // Four bytes are left for text beside the NUL. The first two characters take three, and the
    // euro sign would need three more, so it is dropped whole.
    QPROPUREGETOPTSTRING(h, 0, buffer, 5);
    EXPECT_STREQ(buffer, "a\xC3\xA9");
    QPROPUREGETOPTSTRING(h, 0, buffer, 16);
    EXPECT_STREQ(buffer, "a\xC3\xA9\xE2\x82\xAC");
    QPROPUREGETOPTSTRING(h, 1, buffer, 16);
    EXPECT_STREQ(buffer, "") << "a number has no text";
    buffer[0] = 'q';
    QPROPUREGETOPTSTRING(h, 0, buffer, 0);
    EXPECT_EQ(buffer[0], 'q') << "nothing written into a zero-size buffer";
    // The list has indexes 0 and 1; asking for the type of a missing option gives 0xFFFF.
    EXPECT_EQ(QPROPUREGETOPTVALUETYPE(h, 2), 0xFFFF);
    EXPECT_EQ(QPROPUREGETOPTNUMBER(h, 1), 7);
    // A text asked for as a number gives the error value, and asked for as a range it gives handle
    // 0.
    EXPECT_TRUE(qpw::is_error_value(QPROPUREGETOPTNUMBER(h, 0)));
    EXPECT_EQ(QPROPUREGETOPTREFHANDLE(h, 0), 0);
}

TEST(QpwStandIn, JournalIsBounded)
{
    qpw::record_journal(true);
    qpw::Call call;
    for (int i = 0; i < 5000; i++)
        QPROPUREERR();
    // Recording stops at the limit, but the total still counts all 5000 operations.
    EXPECT_EQ(qpw::journal().size(), qpw::journal_limit);
    EXPECT_EQ(qpw::journal_total(), 5000u);
}

TEST(QpwStandIn, TextsNeverRunPastTheBuffer)
{
    // Bytes past the buffer's size keep a pattern that the host must not touch.
    constexpr std::size_t guard = 32;
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string text;
        zint size;
    };
    std::vector<Case> cases;
    for (std::size_t n : {0u, 1u, 253u, 254u, 255u, 256u, 257u, 300u, 4000u})
        cases.push_back({std::string(n, 'x'), 255});
    // With 254 bytes usable, a pad of 251 just fits the three-byte character, while from 252 on it
    // would cross the end.
    for (std::size_t pad : {250u, 251u, 252u, 253u, 254u}) // a character across the end
        cases.push_back({std::string(pad, 'x') + euro + "yz", 255});
    // A size of 1 has room for the NUL alone, so the text must come out empty.
    for (zint size : {1, 2, 3, 16})
        cases.push_back({std::string(40, 'q'), size});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes into " + std::to_string(c.size));
        qpw::Call call;
        OAHandle h = call.args({OptArg::of(c.text)});
        std::vector<char> buffer(static_cast<std::size_t>(c.size) + guard, '\x5A');
        QPROPUREGETOPTSTRING(h, 0, buffer.data(), c.size);
        for (std::size_t i = static_cast<std::size_t>(c.size); i < buffer.size(); i++)
            ASSERT_EQ(buffer[i], '\x5A') << "byte " << i << " past the buffer was written";
        // The search is limited to the stated size, so a NUL further out does not count. The
        // ASSERT after it keeps a null pointer out of the subtraction.
        const void *nul = std::memchr(buffer.data(), '\0', static_cast<std::size_t>(c.size));
        ASSERT_NE(nul, nullptr) << "no NUL within the buffer";
        std::size_t kept = static_cast<std::size_t>(static_cast<const char *>(nul) - buffer.data());
        // Checks that what was kept is a prefix of the text, whatever its length.
        EXPECT_EQ(std::string(buffer.data(), kept), c.text.substr(0, kept));
    }
}

TEST(QpwStandIn, JournalOffRecordsAndAllocatesNothing)
{
    // Other tests leave recording on, so it is switched off explicitly.
    qpw::record_journal(false);
    qpw::Call call;
    RefHandle range = call.range(qpw::column({1, 2, 3}));
    OAHandle args = call.args({OptArg::of("Hello"), OptArg::of(qpw::column({4})), OptArg::of(7)});
    char buffer[255];
    // Read after the Call, the range and the arguments are built, since setting those up may
    // allocate.
    std::size_t before = news;
    for (int i = 0; i < 100; i++) {
        QPROPUREERR();
        QPROPUREROWCOUNT(range);
        QPROPURECOLUMNCOUNT(range);
        QPROPUREGETCELLNUMBERVALUE(range, 1, 0, 0);
        QPROPUREGETOPTVALUECOUNT(args);
        QPROPUREGETOPTVALUETYPE(args, 0);
        QPROPUREGETOPTSTRING(args, 0, buffer, sizeof buffer);
        QPROPUREGETOPTREFHANDLE(args, 1);
        QPROPUREGETOPTNUMBER(args, 2);
    }
    EXPECT_EQ(news - before, 0u) << "operations allocated with the journal off";
    EXPECT_TRUE(qpw::journal().empty());
    // Nine operations a turn for 100 turns: the total is kept even while nothing is recorded.
    EXPECT_EQ(qpw::journal_total(), 900u);

    qpw::record_journal(true);
    QPROPUREROWCOUNT(range);
    qpw::record_journal(false);
    EXPECT_EQ(qpw::journal(), (std::vector<qpw::JournalEntry>{{"ROWCOUNT", {range}}}));
    EXPECT_GT(news - before, 0u) << "the counter sees the journal's own allocations";
}

} // namespace
