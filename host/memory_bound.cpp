// The memory bound of a sheet and the refusals past it.
#include "memory_bound.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace zanbok {
namespace {

// What the refusals say sets the bound.
std::string bound_set_by(std::size_t max_memory)
{
    return max_memory ? "--max-memory sets the bound"
                      : "--max-memory or the limit on address space (ulimit -v) sets it";
}

} // namespace

std::size_t memory_bound(std::size_t max_memory)
{
    if (max_memory > 0)
        return max_memory;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<std::size_t>(limit.rlim_cur);
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                                 : SIZE_MAX;
}

CsvLimits sheet_limits(std::size_t input_bytes, std::size_t max_memory, char separator)
{
    std::size_t bound = memory_bound(max_memory);
    std::string set_by = bound_set_by(max_memory);
    // Text that leaves no room for a single cell is refused as a whole, by
    // its size, before any line of it is read.
    if (input_bytes + bytes_per_cell > bound)
        throw CsvError(size_text(input_bytes) + " of text, more than the " + size_text(bound) +
                       " of memory a sheet may take with its cells; " + set_by);
    std::size_t room = bound - input_bytes;
    CsvLimits limits{max_rows, max_columns, std::min(max_indexed_cells, room / bytes_per_cell),
                     separator};
    if (limits.cells < max_indexed_cells)
        limits.cells_why = "what " + size_text(bound) + " of memory holds beside the input, at " +
                           std::to_string(bytes_per_cell) + " bytes a cell; " + set_by;
    return limits;
}

void refuse_past_memory_bound(std::size_t cells, std::size_t formulas, std::size_t input_bytes,
                              std::size_t max_memory)
{
    std::size_t bound = memory_bound(max_memory);
    std::size_t least = input_bytes + cells * bytes_per_cell + formulas * bytes_per_formula;
    if (least <= bound)
        return;
    throw CsvError(std::to_string(formulas) + " formula cells among " + std::to_string(cells) +
                   " take at least " + std::to_string((least + (1u << 20) - 1) >> 20) +
                   " MiB with the input (" +
                   std::to_string(bytes_per_cell) + " bytes a cell, " +
                   std::to_string(bytes_per_cell + bytes_per_formula) +
                   " a formula cell), more than the " + size_text(bound) + " of memory; " +
                   bound_set_by(max_memory));
}

} // namespace zanbok
