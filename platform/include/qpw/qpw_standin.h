// The host side of the QPW stand-in: a small sheet model behind the nine host
// operations. A host opens a qpw::Call around each function call, registers the
// ranges and optional-argument lists of that call, passes the handles it gets
// back, and, when it has turned the journal on, reads the operations the
// function made.
#ifndef ZANBOK_QPW_STANDIN_H
#define ZANBOK_QPW_STANDIN_H

#include "zanbok/types.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qpw {

// What one cell of a range gives to QPROPUREGETCELLNUMBERVALUE.
struct CellValue {
    enum class Kind : uint8_t { Empty, Number, Text, Error };
    Kind kind = Kind::Empty;
    double number = 0;

    static CellValue empty() { return {}; }
    static CellValue of(double n) { return {Kind::Number, n}; }
    static CellValue text() { return {Kind::Text, 0}; }
    static CellValue error() { return {Kind::Error, 0}; }
};

// A rectangle of a sheet, read cell by cell while the call runs.
struct Range {
    uint32_t rows = 0;
    uint32_t cols = 0;
    std::function<CellValue(uint32_t row, uint32_t col)> cell;
};

// A range that owns its cells, row by row.
Range grid(uint32_t rows, uint32_t cols, std::vector<CellValue> cells);
Range column(const std::vector<double> &values);
Range row(const std::vector<double> &values);

// One optional argument of a call.
struct OptArg {
    OptValueType type = OptValueTypeNumber;
    double number = 0;
    std::string text;
    Range range;

    static OptArg of(double n) { return {OptValueTypeNumber, n, {}, {}}; }
    static OptArg of(std::string t) { return {OptValueTypeString, 0, std::move(t), {}}; }
    static OptArg of(Range r) { return {OptValueTypeRefHandle, 0, {}, std::move(r)}; }
};

// The host side of one loaded copy of this stand-in, as plain function
// pointers. A host that loads a module in a link-map namespace of its own
// (dlmopen), where the module reads a copy of the stand-in of its own, reaches
// that copy's sheet model through the copy's table, which the C function
// qpw_host_side() below gives.
struct HostSide {
    void (*begin)();
    void (*end)();
    RefHandle (*range)(Range *r); // takes over r's cells
    OAHandle (*args)(const OptArg *list, std::size_t count, bool copied);
};
// This copy's table.
const HostSide &own_host_side();

// One host call. Handles given out while it lives are valid until it ends; a
// stale or unknown handle reads as an empty range or an empty list. Calls do
// not nest.
class Call {
public:
    Call() : Call(own_host_side()) {}
    // A call on the sheet model of the copy of the stand-in `side` belongs to.
    explicit Call(const HostSide &side);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    RefHandle range(Range r);
    OAHandle args(std::span<const OptArg> list);
    OAHandle args(const std::vector<OptArg> &list);
    // The same without a copy, for a caller whose list outlives the call.
    OAHandle args_in_place(std::span<const OptArg> list);

private:
    const HostSide *side_;
};

// In the child of a fork made while another thread was inside a Call: ends
// that Call, which no thread of the child will end, so that the child can
// make calls of its own.
void end_call_after_fork();

// The host error value: a quiet NaN with a payload of the host's own, so a host
// can tell it from any NaN that arithmetic makes.
double error_value();
bool is_error_value(double value);

// The operations made since the latest Call began, in order. The journal is
// off until a host turns it on: while off, operations add no entry and
// allocate nothing. Up to journal_limit entries are kept; journal_total()
// counts every operation since the Call began, recorded or not.
struct JournalEntry {
    std::string op; // the operation's name without its QPROPURE prefix: "COLUMNCOUNT"
    std::vector<int> args;
    bool operator==(const JournalEntry &) const = default;
};
constexpr std::size_t journal_limit = 4096;
void record_journal(bool on);
const std::vector<JournalEntry> &journal();
std::size_t journal_total();

} // namespace qpw

// The name by which a host finds a loaded copy's table.
#define QPW_HOST_SIDE_SYMBOL "qpw_host_side"
extern "C" const qpw::HostSide *qpw_host_side(void);

#endif
