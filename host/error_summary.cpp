// The summary of a computed sheet's error values and error texts, on stderr.
#include "error_summary.h"

#include "error_texts.h"
#include "printable.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zanbok {

std::size_t report_errors(const Sheet &sheet, AddIn &addin, std::size_t shown)
{
    ErrorCells errors = sheet.error_cells(shown, &addin);
    if (errors.total == 0)
        return 0;
    std::string counts;
    for (std::size_t k = 0; k < error_kind_count; k++)
        if (errors.count[k] > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(errors.count[k]) + " " +
                      std::string(error_name(static_cast<ErrorKind>(k)));
    bool texts = false;
    for (std::size_t t = 0; t < error_text_count; t++)
        if (errors.texts[t] > 0) {
            counts += (counts.empty() ? "" : ", ") + std::to_string(errors.texts[t]) + " " +
                      error_text_name(t);
            texts = true;
        }
    std::fprintf(stderr, "zanbok: %zu formula cell%s hold%s an error value%s: %s\n", errors.total,
                 errors.total == 1 ? "" : "s", errors.total == 1 ? "s" : "",
                 texts ? " or error text" : "", counts.c_str());
    // The cells of one cycle share a line: "A1, A2: circular reference A1 -> A2 -> A1".
    struct Line {
        std::string cells, reason;
        std::vector<uint32_t> cycle; // its cells in order, for comparing
    };
    std::vector<Line> lines;
    for (auto [row, col] : errors.first) {
        std::string cell = column_name(col) + std::to_string(row + 1);
        Sheet::ErrorReason reason = sheet.explain_error(addin, row, col);
        std::sort(reason.cycle.begin(), reason.cycle.end());
        auto same = std::find_if(lines.begin(), lines.end(), [&](const Line &l) {
            return !reason.cycle.empty() && l.cycle == reason.cycle;
        });
        if (same != lines.end())
            same->cells += ", " + cell;
        else
            lines.push_back({cell, std::move(reason.text), std::move(reason.cycle)});
    }
    for (const Line &line : lines)
        std::fprintf(stderr, "zanbok: %s: %s\n", line.cells.c_str(), printable(line.reason).c_str());
    if (errors.total > errors.first.size())
        std::fprintf(stderr, "zanbok: ... and %zu more (--errors all tells them all)\n",
                     errors.total - errors.first.size());
    return errors.total;
}

} // namespace zanbok
