// The summary of a computed sheet's error values and error texts, on stderr.
#include "error_summary.h"

#include "error_texts.h"
#include "printable.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zanbok {

void report_errors(const Sheet &sheet, AddIn &addin, const ErrorCells &errors)
{
    if (errors.total == 0)
        return;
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
    // A ring's cells share one list of its cells; other cycles' lists are
    // compared by their cells.
    struct Line {
        std::string cells, reason;
    };
    std::vector<Line> lines;
    std::map<const std::vector<uint32_t> *, std::size_t> line_of_list;
    std::map<std::vector<uint32_t>, std::size_t> line_of_cycle;
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> lists; // kept while compared
    for (auto [row, col] : errors.first) {
        std::string cell = column_name(col) + std::to_string(row + 1);
        Sheet::ErrorReason reason = sheet.explain_error(addin, row, col);
        if (!reason.cycle) {
            lines.push_back({cell, std::move(reason.text)});
            continue;
        }
        auto same = line_of_list.find(reason.cycle.get());
        if (same == line_of_list.end()) {
            auto [at, added] = line_of_cycle.emplace(*reason.cycle, lines.size());
            same = line_of_list.emplace(reason.cycle.get(), at->second).first;
            lists.push_back(reason.cycle);
            if (added) {
                lines.push_back({cell, std::move(reason.text)});
                continue;
            }
        }
        lines[same->second].cells += ", " + cell;
    }
    for (const Line &line : lines)
        std::fprintf(stderr, "zanbok: %s: %s\n", line.cells.c_str(), printable(line.reason).c_str());
    if (errors.total > errors.first.size())
        std::fprintf(stderr, "zanbok: ... and %zu more (--errors all tells them all)\n",
                     errors.total - errors.first.size());
}

} // namespace zanbok
