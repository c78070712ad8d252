// Every 16-bit argument and the awkward doubles, run through each function; the
// sanitizer build turns any undefined behaviour here into a failure.
#include "library.h"
#include "qpw/qpw_standin.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// clang-format off
const std::vector<double> awkward = {
    0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1e-300, -1e-300, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN,
    DBL_MAX, -DBL_MAX, 1e300, -1e300, 9.2233720368547758e18, -9.2233720368547758e18, 32767.5,
    -32768.5, 65536.0, 4294967296.0, std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::signaling_NaN()};
// clang-format on

std::vector<zint> sample_precs()
{
    std::vector<zint> precs = {-32768, -32767, -1000};
    // Runs past both sides of 0 and of 308, the last power of ten within the double range; the
    // values around the loop add the ends of the 16-bit range.
    for (int p = -2; p <= 330; p++)
        precs.push_back(static_cast<zint>(p));
    precs.push_back(32766);
    precs.push_back(32767);
    return precs;
}

TEST(Sweep, RadixEveryValueEveryRadix)
{
    // Valid radixes are tried with all 65536 values, the others with a step of 4096, which is 16
    // values each. v is an int, so the step past 32767 ends the loop instead of overflowing a
    // 16-bit counter.
    for (int radix = -40; radix <= 40; radix++)
        for (int v = -32768; v <= 32767; v += radix >= 2 && radix <= 36 ? 1 : 4096) {
            const char *text = RADIX(static_cast<zint>(v), static_cast<zint>(radix));
            ASSERT_NE(text, nullptr);
            // The longest result is 16 binary digits, as for -32768 in radix 2, where no sign is
            // added.
            ASSERT_LE(std::strlen(text), 16u);
        }
    for (int radix : {-32768, 32767, 100})
        EXPECT_STREQ(RADIX(5, static_cast<zint>(radix)), "Error!");
}

TEST(Sweep, TruncateAndConversionsOnAwkwardDoubles)
{
    using Conversion = double (*)(double);
    const Conversion all[] = {C2F, F2C, C2I, I2C, M2K, K2M, F2M, M2F, K2P, P2K, L2G, G2L};
    for (double x : awkward) {
        for (zint prec : sample_precs()) {
            double r = TRUNCATE(x, prec);
            // Up to 308 places the power of ten is finite, so a finite number must stay finite.
            // Beyond that the power overflows and a NaN is allowed.
            if (std::isfinite(x) && prec <= 308) {
                ASSERT_TRUE(std::isfinite(r)) << x << " " << prec;
            }
        }
        // The results are dropped on purpose: the calls only have to run without undefined
        // behaviour.
        for (Conversion f : all)
            f(x);
    }
}

TEST(Sweep, MedianEveryOrderAndCount)
{
    for (int order = -32768; order <= 32767; order += 257) {
        qpw::Call call;
        RefHandle h = call.range(qpw::column({1, 2, 3}));
        EXPECT_EQ(qpw::is_error_value(MEDIAN(h, static_cast<zint>(order))),
                  order != 0 && order != 1);
    }
    // The counts surround 0, the change of sign at 32768 and the 16-bit limit, and 70000 does not
    // fit 16 bits at all. Cells are computed on demand, so even the largest grid takes no storage.
    for (uint32_t n : {0u, 1u, 2u, 32766u, 32767u, 32768u, 32769u, 65534u, 65535u, 70000u}) {
        qpw::Call call;
        RefHandle h =
            call.range({n, n, [](uint32_t r, uint32_t c) { return qpw::CellValue::of(r + c); }});
        MEDIAN(h, 0);
        MEDIAN(h, 1);
        // Two MEDIAN calls share this Call, so the limit is three host operations for each.
        EXPECT_LE(qpw::journal_total(), 6u);
    }
    qpw::Call call;
    EXPECT_TRUE(qpw::is_error_value(MEDIAN(0xBEEF, 0))) << "an unknown handle is an empty range";
}

TEST(Sweep, CenterOnAwkwardWidthsAndColumnCounts)
{
    qpw::Range one = qpw::grid(1, 1, {qpw::CellValue::empty()});
    for (double w : awkward) {
        qpw::Call call;
        const char *text = CENTER(call.args(
            {qpw::OptArg::of(std::string(254, 'x')), qpw::OptArg::of(one), qpw::OptArg::of(w)}));
        ASSERT_NE(text, nullptr);
        // The longest possible result: 16383 - 127 spaces from the largest width, then 254
        // characters of text, which is 16510.
        ASSERT_LE(std::strlen(text), 16510u);
    }
    // No width is passed, so it has to come from the column count; even 65535 columns must not
    // push the result past the same bound.
    for (uint32_t cols : {0u, 2340u, 2341u, 4681u, 4682u, 65535u}) {
        qpw::Call call;
        qpw::Range wide{1, cols, [](uint32_t, uint32_t) { return qpw::CellValue::empty(); }};
        const char *text = CENTER(call.args({qpw::OptArg::of("Hi"), qpw::OptArg::of(wide)}));
        ASSERT_NE(text, nullptr);
        ASSERT_LE(std::strlen(text), 16510u);
    }
}

} // namespace
