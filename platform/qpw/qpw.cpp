// Stand-in for the host spreadsheet's module QPW: the nine QPROPURE operations
// answered from the ranges and argument lists registered by the current
// qpw::Call. The same source is libQPW.so and, exporting the operations at the
// host's ordinals, the sheet model of the Windows test host QPW.EXE.
//
// Choices left to a host: a cell with no number (empty or text) reads as 0; a
// cell outside the range, an error cell and a third offset other than 0 read as
// the host error value; counts beyond 65535 read as 65535; a text that does not
// fit the caller's buffer is cut at a character boundary of its UTF-8.
#include "zanbok/qpw.h"
#include "qpw/qpw_standin.h"

#include <bit>
#include <cstring>
#include <span>
#include <stdexcept>

namespace qpw {
namespace {

constexpr uint64_t error_bits = 0x7FF8'0000'5150'5745ULL; // quiet NaN, payload "QPWE"

// A range given by Call::range is kept here (`range` null, as the slot moves
// when the list grows); one in an argument list is read where the list keeps
// it.
struct RangeSlot {
    RefHandle handle;
    Range owned;
    const Range *range;
};
struct ArgsSlot {
    OAHandle handle;
    std::vector<OptArg> copy;             // the list, where the call keeps a copy
    std::span<const OptArg> list;         // the list read: the copy, or the caller's own
    std::vector<RefHandle> range_handles; // per index, 0 where not a range
};

// The slots of a call are kept for the next one, so that a call of the same
// shape as the last allocates nothing; only the first *_used are live.
struct State {
    bool in_call = false;
    bool recording = false;
    uint16_t last_handle = 0;
    std::vector<RangeSlot> ranges;
    std::vector<ArgsSlot> arg_lists;
    std::size_t ranges_used = 0, arg_lists_used = 0;
    std::vector<JournalEntry> journal;
    std::size_t journal_total = 0;
};

// Constant-initialized, so no call pays for a guard.
constinit State the_state;

State &state() { return the_state; }

uint16_t next_handle()
{
    State &s = state();
    if (++s.last_handle == 0)
        s.last_handle = 1; // 0 is never a valid handle
    return s.last_handle;
}

// Counts every operation; builds an entry, which allocates, only while the
// journal is recorded.
template <class... Args> void note(const char *op, Args... args)
{
    State &s = state();
    s.journal_total++;
    if (s.recording && s.journal.size() < journal_limit) [[unlikely]]
        s.journal.push_back({op, std::vector<int>{static_cast<int>(args)...}});
}

const Range *find_range(RefHandle h)
{
    State &s = state();
    for (std::size_t i = 0; i < s.ranges_used; i++)
        if (s.ranges[i].handle == h)
            return s.ranges[i].range ? s.ranges[i].range : &s.ranges[i].owned;
    return nullptr;
}

const ArgsSlot *find_args(OAHandle h)
{
    State &s = state();
    for (std::size_t i = 0; i < s.arg_lists_used; i++)
        if (s.arg_lists[i].handle == h)
            return &s.arg_lists[i];
    return nullptr;
}

const OptArg *find_arg(OAHandle h, zint index)
{
    const ArgsSlot *slot = find_args(h);
    if (slot == nullptr || index < 0 || static_cast<std::size_t>(index) >= slot->list.size())
        return nullptr;
    return &slot->list[static_cast<std::size_t>(index)];
}

uint16_t count16(uint32_t n) { return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n); }

// Length of the longest prefix of `text` within `limit` bytes that does not
// end inside a UTF-8 sequence.
std::size_t fitting_length(const std::string &text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    return n;
}

} // namespace

Range grid(uint32_t rows, uint32_t cols, std::vector<CellValue> cells)
{
    if (cells.size() != static_cast<std::size_t>(rows) * cols)
        throw std::invalid_argument("qpw::grid: cell count does not match rows x cols");
    return {rows, cols, [cells = std::move(cells), cols](uint32_t r, uint32_t c) {
                return cells[static_cast<std::size_t>(r) * cols + c];
            }};
}

Range column(const std::vector<double> &values)
{
    std::vector<CellValue> cells;
    for (double v : values)
        cells.push_back(CellValue::of(v));
    return grid(static_cast<uint32_t>(values.size()), 1, std::move(cells));
}

Range row(const std::vector<double> &values)
{
    std::vector<CellValue> cells;
    for (double v : values)
        cells.push_back(CellValue::of(v));
    return grid(1, static_cast<uint32_t>(values.size()), std::move(cells));
}

namespace {

void begin_call()
{
    State &s = state();
    if (s.in_call)
        throw std::logic_error("qpw::Call: host calls do not nest");
    s.in_call = true;
    s.journal.clear();
    s.journal_total = 0;
}

void end_call()
{
    State &s = state();
    s.ranges_used = 0;
    s.arg_lists_used = 0;
    s.in_call = false;
}

} // namespace

Call::Call(const HostSide &side) : side_(&side) { side_->begin(); }

Call::~Call() { side_->end(); }

void end_call_after_fork()
{
    State &s = state();
    s.ranges_used = 0;
    s.arg_lists_used = 0;
    s.in_call = false;
}

namespace {

// A slot with a fresh handle, which lives until the call ends; its range is
// for the caller to set.
RangeSlot &new_range_slot()
{
    State &s = state();
    if (s.ranges_used == s.ranges.size())
        s.ranges.emplace_back();
    RangeSlot &slot = s.ranges[s.ranges_used++];
    slot.handle = next_handle();
    return slot;
}

} // namespace

RefHandle Call::range(Range r) { return side_->range(&r); }

namespace {

RefHandle register_range(Range *r)
{
    RangeSlot &slot = new_range_slot();
    slot.owned = std::move(*r);
    slot.range = nullptr;
    return slot.handle;
}

} // namespace

namespace {

// A handle for `list`, which lives until the call ends; `copied` keeps a copy
// of it in the slot first.
OAHandle register_args(std::span<const OptArg> list, bool copied)
{
    State &s = state();
    if (s.arg_lists_used == s.arg_lists.size())
        s.arg_lists.emplace_back();
    ArgsSlot &slot = s.arg_lists[s.arg_lists_used];
    if (copied) {
        slot.copy.assign(list.begin(), list.end()); // over the last call's, keeping their room
        list = slot.copy;
    }
    slot.list = list;
    slot.range_handles.clear();
    // The list's buffer stays put while the call lives, even when arg_lists
    // grows, so its ranges are read where they are.
    for (const OptArg &arg : list) {
        RefHandle h = 0;
        if (arg.type == OptValueTypeRefHandle) {
            RangeSlot &range = new_range_slot();
            range.range = &arg.range;
            h = range.handle;
        }
        slot.range_handles.push_back(h);
    }
    slot.handle = next_handle();
    s.arg_lists_used++;
    return slot.handle;
}

} // namespace

OAHandle Call::args(std::span<const OptArg> list)
{
    return side_->args(list.data(), list.size(), true);
}

OAHandle Call::args_in_place(std::span<const OptArg> list)
{
    return side_->args(list.data(), list.size(), false);
}

namespace {

OAHandle register_list(const OptArg *list, std::size_t count, bool copied)
{
    return register_args({list, count}, copied);
}

constinit const HostSide the_side = {begin_call, end_call, register_range, register_list};

} // namespace

const HostSide &own_host_side() { return the_side; }

OAHandle Call::args(const std::vector<OptArg> &list) { return args(std::span<const OptArg>(list)); }

double error_value() { return std::bit_cast<double>(error_bits); }

bool is_error_value(double value) { return std::bit_cast<uint64_t>(value) == error_bits; }

void record_journal(bool on) { state().recording = on; }

const std::vector<JournalEntry> &journal() { return state().journal; }

std::size_t journal_total() { return state().journal_total; }

} // namespace qpw

using namespace qpw;

extern "C" {

const qpw::HostSide *qpw_host_side(void) { return &the_side; }

double QPROPUREERR(void)
{
    note("ERR");
    return error_value();
}

uint16_t QPROPUREROWCOUNT(RefHandle range)
{
    note("ROWCOUNT", range);
    const Range *r = find_range(range);
    return r ? count16(r->rows) : 0;
}

uint16_t QPROPURECOLUMNCOUNT(RefHandle range)
{
    note("COLUMNCOUNT", range);
    const Range *r = find_range(range);
    return r ? count16(r->cols) : 0;
}

double QPROPUREGETCELLNUMBERVALUE(RefHandle range, zint row, zint col, zint third)
{
    note("GETCELLNUMBERVALUE", range, row, col, third);
    const Range *r = find_range(range);
    if (r == nullptr || row < 0 || col < 0 || third != 0 || static_cast<uint32_t>(row) >= r->rows ||
        static_cast<uint32_t>(col) >= r->cols)
        return error_value();
    CellValue v = r->cell(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
    switch (v.kind) {
    case CellValue::Kind::Number:
        return v.number;
    case CellValue::Kind::Error:
        return error_value();
    case CellValue::Kind::Empty:
    case CellValue::Kind::Text:
        break;
    }
    return 0.0;
}

uint16_t QPROPUREGETOPTVALUECOUNT(OAHandle args)
{
    note("GETOPTVALUECOUNT", args);
    const ArgsSlot *slot = find_args(args);
    return slot ? count16(static_cast<uint32_t>(slot->list.size())) : 0;
}

OptValueType QPROPUREGETOPTVALUETYPE(OAHandle args, zint index)
{
    note("GETOPTVALUETYPE", args, index);
    const OptArg *arg = find_arg(args, index);
    return arg ? arg->type : 0xFFFF;
}

void QPROPUREGETOPTSTRING(OAHandle args, zint index, LPSTR buffer, zint size)
{
    note("GETOPTSTRING", args, index, size);
    if (buffer == nullptr || size <= 0)
        return;
    const OptArg *arg = find_arg(args, index);
    std::size_t n = 0;
    if (arg && arg->type == OptValueTypeString) {
        n = fitting_length(arg->text, static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, arg->text.data(), n);
    }
    buffer[n] = '\0';
}

RefHandle QPROPUREGETOPTREFHANDLE(OAHandle args, zint index)
{
    note("GETOPTREFHANDLE", args, index);
    const ArgsSlot *slot = find_args(args);
    if (slot == nullptr || index < 0 || static_cast<std::size_t>(index) >= slot->list.size())
        return 0;
    return slot->range_handles[static_cast<std::size_t>(index)];
}

double QPROPUREGETOPTNUMBER(OAHandle args, zint index)
{
    note("GETOPTNUMBER", args, index);
    const OptArg *arg = find_arg(args, index);
    return arg && arg->type == OptValueTypeNumber ? arg->number : error_value();
}
}
