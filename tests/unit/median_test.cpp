// MEDIAN over the QPW stand-in: results and the exact host calls made.
#include "bits.h"
#include "function_cases.h"
#include "library.h"
#include "qpw/qpw_standin.h"

#include <cfloat>
#include <vector>

namespace {

using qpw::JournalEntry;

TEST(Median, ReadsOnlyTheMiddleCells)
{
    qpw::record_journal(true);
    for (const cases::Median &c : cases::median()) {
        SCOPED_TRACE(c.what);
        qpw::Call call;
        RefHandle h = call.range(c.range);
        EXPECT_TRUE(SameDouble(MEDIAN(h, c.order), c.expected));
        // The handle is known only once the range is registered, so with_handle puts it into the
        // expected calls. An exact match also fails on any extra cell read.
        EXPECT_EQ(qpw::journal(), cases::with_handle(c.calls, h));
    }
}

TEST(Median, ErrorValueComesBackUnchanged)
{
    qpw::Call call;
    RefHandle h = call.range(qpw::column({1, 2}));
    EXPECT_TRUE(qpw::is_error_value(MEDIAN(h, 5)));
}

// A column of n rows whose cells are never stored.
qpw::Range tall_column(uint32_t n)
{
    // Each cell's value is its own row index, computed on demand, so a median shows which row was
    // read.
    return {n, 1, [](uint32_t r, uint32_t) { return qpw::CellValue::of(r); }};
}

TEST(Median, CountsThatReadNegativeGiveTheErrorValue)
{
    // As signed 16-bit numbers these counts are negative: 32768 reads as -32768 and 65535 as -1.
    for (uint32_t n : {32768u, 32769u, 40000u, 65535u}) {
        SCOPED_TRACE(n);
        qpw::Call call;
        RefHandle h = call.range(tall_column(n));
        EXPECT_TRUE(qpw::is_error_value(MEDIAN(h, 0)));
        EXPECT_LE(qpw::journal_total(), 3u);
    }
    qpw::Call call;
    RefHandle h = call.range(tall_column(32767));
    // 32767 is the largest count that stays positive. Its rows are 0 to 32766, so the middle one
    // is row 16383, which holds 16383.
    EXPECT_TRUE(SameDouble(MEDIAN(h, 0), 16383));
}

// A row of n columns whose cells are never stored.
qpw::Range wide_row(uint32_t n)
{
    return {1, n, [](uint32_t, uint32_t c) { return qpw::CellValue::of(c); }};
}

TEST(Median, CountsThatReadNegativeAskForNothingButTheCountAndTheErrorValue)
{
    struct Negative {
        uint32_t count;
        zint order;
    };
    // Order 0 takes the count from the rows and order 1 from the columns, so the range is built
    // tall or wide to match.
    const Negative cases[] = {
        {32768, 0}, {32769, 0}, {40000, 0}, {65533, 0}, {65535, 0},
        {32768, 1}, {32769, 1}, {40001, 1}, {65535, 1},
    };
    qpw::record_journal(true);
    for (const Negative &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.order == 0 ? " rows" : " columns"));
        qpw::Call call;
        RefHandle h = call.range(c.order == 0 ? tall_column(c.count) : wide_row(c.count));
        EXPECT_TRUE(qpw::is_error_value(MEDIAN(h, c.order)));
        const std::vector<JournalEntry> expected = {
            {c.order == 0 ? "ROWCOUNT" : "COLUMNCOUNT", {h}}, {"ERR", {}}};
        EXPECT_EQ(qpw::journal(), expected);
        // The journal stops recording at a limit while the total goes on counting, so equal sizes
        // prove that no call was left out.
        EXPECT_EQ(qpw::journal_total(), expected.size());
    }
}

} // namespace
