// The memory a sheet may take, and the refusals of a sheet that would not
// fit in it: by the size of its text before it is read, by its cells as it
// is read, by its formula cells once they are counted.
#pragma once

#include "csv.h"

#include <cstddef>

namespace zanbok {

// --max-memory when given (not 0), else the limit on the process's address
// space, else the machine's memory.
std::size_t memory_bound(std::size_t max_memory);

// The most cells a sheet read from `input_bytes` of text may have within the
// memory bound, and the words that say why; CsvError for a text that leaves
// no room for one cell.
CsvLimits sheet_limits(std::size_t input_bytes, std::size_t max_memory, char separator);

// CsvError for a sheet whose `fields` and `formulas` (formula cells, which
// take more than others) could not fit beside its input text.
void refuse_past_memory_bound(std::size_t fields, std::size_t formulas, std::size_t input_bytes,
                              std::size_t max_memory);

} // namespace zanbok
