// A loaded add-in module: its checked directory, and calls of its functions by
// their declared signatures through libffi.
#pragma once

#include "directory.h"
#include "formula.h"
#include "loader.h"
#include "value.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zanbok {

// What a formula hands a function: a value, or a reference to cells.
struct Operand {
    Value value;
    std::optional<RangeRef> ref;
};

// Reads the value of any cell of the sheet; cells past its data are empty.
class CellReader {
public:
    virtual ~CellReader() = default;
    virtual const Value &value_at(uint32_t row, uint32_t col) const = 0;
};

// The value of an operand where a single value is wanted: a one-cell
// reference gives its cell, a larger one #VALUE!.
Value scalar(const Operand &operand, const CellReader &cells);

class AddIn {
public:
    // Loads the module and reads its directory; throws ModuleError.
    explicit AddIn(const std::string &path);
    ~AddIn();

    const Module &module() const { return *module_; }
    const std::vector<DirectoryEntry> &entries() const { return entries_; }
    std::optional<uint32_t> find(std::string_view upper_name) const;

    // Calls function `index` with the operands of a formula, each converted to
    // its declared type; a wrong count or type gives an error value, and so
    // does a result the host cannot take.
    Value call(uint32_t index, std::span<const Operand> args, const CellReader &cells);

private:
    struct Prepared;
    std::unique_ptr<Module> module_;
    std::vector<DirectoryEntry> entries_;
    std::vector<std::unique_ptr<Prepared>> prepared_;
    std::unordered_map<std::string, uint32_t> by_name_;
};

// The longest text a function result or a cell may hold.
constexpr std::size_t max_text_length = 32767;

} // namespace zanbok
