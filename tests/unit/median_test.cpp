// MEDIAN over the QPW stand-in: results and the exact host calls made.
#include "bits.h"
#include "library.h"
#include "qpw/qpw_standin.h"

#include <cfloat>
#include <vector>

namespace {

using qpw::JournalEntry;

struct Case {
    const char *what;
    qpw::Range range;
    zint order;
    double expected;
    std::vector<JournalEntry> calls; // handle written as 0, filled in below
};

std::vector<JournalEntry> with_handle(std::vector<JournalEntry> calls, RefHandle h)
{
    for (JournalEntry &e : calls)
        if (!e.args.empty())
            e.args[0] = h;
    return calls;
}

qpw::Range grid4x3()
{
    std::vector<qpw::CellValue> cells;
    for (int i = 0; i < 12; i++)
        cells.push_back(qpw::CellValue::of(i));
    return qpw::grid(4, 3, cells);
}

TEST(Median, ReadsOnlyTheMiddleCells)
{
    qpw::record_journal(true);
    const double err = qpw::error_value();
    // clang-format off
    const Case cases[] = {
        {"odd column", qpw::column({1, 3, 5, 7, 9}), 0, 5,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 2, 0, 0}}}},
        {"even column", qpw::column({1, 2, 3, 4}), 0, 2.5,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 2, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"odd row", qpw::row({10, 20, 30}), 1, 20,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 1, 0}}}},
        {"even row", qpw::row({10, 20}), 1, 15,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 1, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"single cell, order 0", qpw::column({42}), 0, 42,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"single cell, order 1", qpw::column({42}), 1, 42,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"4x3, order 0 reads the first column", grid4x3(), 0, (6.0 + 3.0) / 2.0,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 2, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"4x3, order 1 reads the first row", grid4x3(), 1, 1,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 1, 0}}}},
        {"one row with order 0", qpw::row({4, 5, 6, 7, 8}), 0, 4,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"nothing is sorted", qpw::column({9, 1, 5}), 0, 1,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"order 2", qpw::column({1, 2, 3}), 2, err, {{"ERR", {}}}},
        {"order -1", qpw::column({1, 2, 3}), -1, err, {{"ERR", {}}}},
        {"empty range has no middle", qpw::column({}), 0, err, {{"ROWCOUNT", {0}}, {"ERR", {}}}},
        {"finite mean near the largest double", qpw::column({DBL_MAX, DBL_MAX}), 0, DBL_MAX,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 1, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"mean of opposite extremes", qpw::column({-DBL_MAX, DBL_MAX}), 0, 0,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 1, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qpw::Call call;
        RefHandle h = call.range(c.range);
        EXPECT_TRUE(SameDouble(MEDIAN(h, c.order), c.expected));
        EXPECT_EQ(qpw::journal(), with_handle(c.calls, h));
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
    return {n, 1, [](uint32_t r, uint32_t) { return qpw::CellValue::of(r); }};
}

TEST(Median, CountsThatReadNegativeGiveTheErrorValue)
{
    for (uint32_t n : {32768u, 32769u, 40000u, 65535u}) {
        SCOPED_TRACE(n);
        qpw::Call call;
        RefHandle h = call.range(tall_column(n));
        EXPECT_TRUE(qpw::is_error_value(MEDIAN(h, 0)));
        EXPECT_LE(qpw::journal_total(), 3u);
    }
    qpw::Call call;
    RefHandle h = call.range(tall_column(32767));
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
        EXPECT_EQ(qpw::journal_total(), expected.size());
    }
}

} // namespace
