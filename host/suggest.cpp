// Suggestions for mistyped names: the edit distance (insert, delete, replace
// or swap two neighbours) to each candidate, the nearest kept.
#include "suggest.h"

#include "addin/value.h"

#include <algorithm>
#include <vector>

namespace zanbok {
namespace {

char folded(char c) { return ascii_upper(c); }

std::size_t distance(std::string_view a, std::string_view b)
{
    // Rows of the usual table, two back for a swap.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); j++)
        last[j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); j++) {
            bool same = folded(a[i - 1]) == folded(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
                folded(a[i - 2]) == folded(b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

} // namespace

std::optional<std::string> closest_name(std::string_view word,
                                        std::span<const std::string_view> candidates)
{
    std::optional<std::string> best;
    std::size_t best_distance = std::min<std::size_t>(3, (word.size() + 1) / 2);
    for (std::string_view candidate : candidates) {
        std::size_t d = distance(word, candidate);
        if (d < best_distance) {
            best_distance = d;
            best = std::string(candidate);
        }
    }
    return best;
}

} // namespace zanbok
