// libFuzzer target: MEDIAN through the host operations over fuzzed ranges of
// any size and cell kinds, with any order. Checked against the rule itself: a
// count, then the middle cell or the two middle cells, or the error value, and
// nothing else asked of the host.
#include "input.h"
#include "module_entry.h"
#include "qpw/qpw_standin.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Two NaNs match whatever their payload bits. Other values are compared bit by bit, so 0.0 and
// -0.0 count as different.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MedianFn median = module_function<MedianFn>("MEDIAN");
    qpw::record_journal(true);
    Input in(data, size);
    uint8_t shape = in.u8();
    // Bits 0 and 1 of the shape choose each dimension's reach on their own: a byte gives 0 to 255,
    // the wide form up to 70000, which passes the 0xFFFF cap on the reported count.
    uint32_t rows = shape & 1 ? in.u32() % 70001 : in.u8();
    uint32_t cols = shape & 2 ? in.u32() % 70001 : in.u8();
    uint8_t order_kind = in.u8();
    zint order = order_kind % 4 == 0 ? 0 : order_kind % 4 == 1 ? 1 : static_cast<zint>(in.u16());

    // Cells from a small pool of fuzzed values and kinds.
    std::vector<qpw::CellValue> pool;
    for (uint8_t n = static_cast<uint8_t>(in.u8() % 8 + 1); n > 0; n--) {
        // The low two bits pick the cell kind and bit 2 picks the number's source: 7 is a number
        // from raw double bits, so possibly NaN or infinite, while 3 is a 16-bit integer.
        uint8_t kind = in.u8();
        double v = kind & 4 ? in.f64() : static_cast<int16_t>(in.u16());
        pool.push_back(kind % 4 == 0   ? qpw::CellValue::empty()
                       : kind % 4 == 1 ? qpw::CellValue::text()
                       : kind % 4 == 2 ? qpw::CellValue::error()
                                       : qpw::CellValue::of(v));
    }
    // The pool holds 1 to 8 cells, so the modulo never divides by zero. A position gives the same
    // cell at every read, which lets the checks below recompute what the module saw.
    auto cell = [pool](uint32_t r, uint32_t c) { return pool[(r * 31u + c) % pool.size()]; };
    auto read_as_host = [&](uint32_t r, uint32_t c) {
        if (r >= rows || c >= cols)
            return qpw::error_value(); // outside the range
        qpw::CellValue v = cell(r, c);
        return v.kind == qpw::CellValue::Kind::Number  ? v.number
               : v.kind == qpw::CellValue::Kind::Error ? qpw::error_value()
                                                       : 0.0;
    };

    qpw::Call call;
    RefHandle h = call.range({rows, cols, cell});
    double result = median(h, order);
    const std::vector<qpw::JournalEntry> &journal = qpw::journal();

    // An order other than 0 or 1 must be refused before the range is even asked for its count.
    if (order != 0 && order != 1) {
        FUZZ_CHECK(qpw::is_error_value(result));
        FUZZ_CHECK(journal == (std::vector<qpw::JournalEntry>{{"ERR", {}}}));
        return 0;
    }
    uint32_t reported = order == 0 ? rows : cols;
    // The count wraps into a signed 16-bit value: 40000 becomes -25536, and 70000 is capped to
    // 65535 and becomes -1. Both then belong to the error case below.
    int16_t count = static_cast<int16_t>(reported > 0xFFFF ? 0xFFFF : reported);
    qpw::JournalEntry asked{order == 0 ? "ROWCOUNT" : "COLUMNCOUNT", {h}};
    auto cell_entry = [&](int offset) {
        return qpw::JournalEntry{"GETCELLNUMBERVALUE", order == 0
                                                           ? std::vector<int>{h, offset, 0, 0}
                                                           : std::vector<int>{h, 0, offset, 0}};
    };
    auto value_at = [&](int offset) {
        return order == 0 ? read_as_host(static_cast<uint32_t>(offset), 0)
                          : read_as_host(0, static_cast<uint32_t>(offset));
    };
    if (count <= 0) {
        FUZZ_CHECK(qpw::is_error_value(result));
        FUZZ_CHECK(journal == (std::vector<qpw::JournalEntry>{asked, {"ERR", {}}}));
        return 0;
    }
    // Offsets count from zero: 5 cells read offset 2, while 4 cells read offset 2 and then 1, in
    // that order.
    int middle = count / 2;
    if (count % 2 == 1) {
        FUZZ_CHECK(journal == (std::vector<qpw::JournalEntry>{asked, cell_entry(middle)}));
        FUZZ_CHECK(same(result, value_at(middle)));
        return 0;
    }
    FUZZ_CHECK(journal ==
               (std::vector<qpw::JournalEntry>{asked, cell_entry(middle), cell_entry(middle - 1)}));
    double a = value_at(middle), b = value_at(middle - 1);
    if (std::isnan(a) || std::isnan(b)) {
        FUZZ_CHECK(std::isnan(result));
    } else if (std::isfinite(a) && std::isfinite(b)) {
        // The finite mean, also where the sum leaves the double range.
        long double mean = (static_cast<long double>(a) + b) / 2;
        FUZZ_CHECK(std::isfinite(result));
        FUZZ_CHECK(std::fabs(static_cast<long double>(result) - mean) <=
                   std::fabs(mean) * 1e-15L + 1e-300L);
    } else {
        // With an infinity among the two, plain arithmetic decides: infinity and 3 give infinity,
        // opposite infinities give NaN.
        FUZZ_CHECK(same(result, (a + b) / 2));
    }
    return 0;
}
