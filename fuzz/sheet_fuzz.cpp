// libFuzzer target: any bytes as a CSV sheet, read, computed and written out,
// once with the short ways (the cells' own order where it holds, calls without
// the operand stack) and once without them: both must give the same sheet.
// Every error cell must have a reason, as the summary after calc gives it.
#include "addin/calls.h"
#include "csv.h"
#include "dependency.h"
#include "evaluate.h"
#include "csv_writer.h"
#include "table_writer.h"
#include "sheet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace zanbok;

namespace {

std::string computed_csv(AddIn &addin, const CsvRows &rows, bool short_ways)
{
    detail::order_by_cells = short_ways;
    detail::plain_calls = short_ways;
    Sheet sheet(rows);
    sheet.compute(addin);
    std::string csv = sheet_csv(sheet);
    sheet_table(sheet);
    auto cells = sheet.error_cells(SIZE_MAX).first;
    std::vector<std::string> reasons;
    for (auto [row, col] : cells) {
        reasons.push_back(sheet.error_reason(addin, row, col));
        if (reasons.back().empty()) {
            std::fprintf(stderr, "no reason for the error value of a cell\n");
            std::abort();
        }
    }
    // A cell's reason is its own, whichever cells were told before it (what
    // the sheet keeps from telling one serves the others).
    if (short_ways) {
        Sheet again(rows);
        again.compute(addin);
        for (std::size_t k = cells.size(); k-- > 0;)
            if (again.error_reason(addin, cells[k].first, cells[k].second) != reasons[k]) {
                std::fprintf(stderr, "a reason told after others differs\n");
                std::abort();
            }
    }
    return csv;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static AddIn addin(ZANBOK_MODULE_PATH);
    std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        CsvRows rows = parse_csv(text);
        std::string shortened = computed_csv(addin, rows, true);
        if (computed_csv(addin, rows, false) != shortened) {
            std::fprintf(stderr, "the short ways computed another sheet\n");
            std::abort();
        }
    } catch (const std::runtime_error &) {
    }
    return 0;
}
