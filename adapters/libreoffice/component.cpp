// The UNO Calc add-in: offers the functions of the ZANBOK module to Calc. Each
// call goes through the add-in layer, which converts the arguments, answers
// the module's range and optional-argument reads from what Calc passed, and
// copies result texts at once. No worksheet function is computed here.
#include "addin/calls.h"
#include "addin/help.h"

#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/lang/XServiceName.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/sheet/XAddIn.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/factory.hxx>
#include <cppuhelper/implbase4.hxx>
#include <cppuhelper/supportsservice.hxx>
#include <org/zanbok/calc/XZanbok.hpp>
#include <uno/lbnames.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Sequence;
using rtl::OString;
using rtl::OUString;

namespace zanbok::calc {
namespace {

constexpr char implementation_name[] = "org.zanbok.calc.ZanbokAddIn";
constexpr char service_name[] = "org.zanbok.calc.Zanbok";
constexpr char addin_service[] = "com.sun.star.sheet.AddIn";

OUString ustr(std::string_view s)
{
    return OUString(s.data(), static_cast<sal_Int32>(s.size()), RTL_TEXTENCODING_UTF8);
}

std::string utf8(const OUString &s)
{
    OString bytes = OUStringToOString(s, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

// Calc's error codes (the numbers its cells show as Err:nnn); a formula result
// that is a NaN carrying one in its low bits is that error.
enum CalcError : uint32_t {
    IllegalArgument = 502,    // Err:502
    IllegalFPOperation = 503, // #NUM!
    NoValue = 519,            // #VALUE!
    CircularReference = 522,  // Err:522
    NoRef = 524,              // #REF!
    NoName = 525,             // #NAME?
    DivisionByZero = 532,     // #DIV/0!
};

CalcError calc_error(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Host: // the module's own error value: an argument it refuses
        return IllegalArgument;
    case ErrorKind::Name:
        return NoName;
    case ErrorKind::Value:
    case ErrorKind::Syntax:
        return NoValue;
    case ErrorKind::Ref:
        return NoRef;
    case ErrorKind::Num:
        return IllegalFPOperation;
    case ErrorKind::Div0:
        return DivisionByZero;
    case ErrorKind::Circ:
        return CircularReference;
    }
    return NoValue;
}

Any error_result(ErrorKind kind)
{
    return Any(std::bit_cast<double>(uint64_t{0x7FF8000000000000} | calc_error(kind)));
}

// A value as Calc hands it over: no value is an empty cell (or, in a range,
// an error cell, which the range tells apart). Without `read_text`, where the
// module reads only numbers, a text is an empty text, never converted.
Value value_of(const Any &any, bool read_text = true)
{
    double number = 0;
    bool logical = false;
    if (!any.hasValue())
        return Empty{};
    if (any >>= number) // any numeric type
        return number;
    if (any.getValueTypeClass() == css::uno::TypeClass_STRING) {
        OUString text;
        any >>= text;
        return read_text ? Value(utf8(text)) : Value(std::string());
    }
    if (any >>= logical)
        return logical;
    return Error{ErrorKind::Value};
}

// A range Calc made of a reference in an argument list: rows of values that
// Calc has built. They are shared, not copied, and each cell is converted when
// the module reads it: a range of millions of cells, which the module refuses
// by its size or its type, costs nothing beyond what Calc built.
class PassedRange final : public CellRange {
public:
    explicit PassedRange(const Sequence<Sequence<Any>> &rows) : rows_(rows)
    {
        for (const Sequence<Any> &row : rows)
            cols_ = std::max(cols_, static_cast<uint32_t>(row.getLength()));
    }
    uint32_t rows() const override { return static_cast<uint32_t>(rows_.getLength()); }
    uint32_t cols() const override { return cols_; }
    // Valid until the next read: the add-in layer takes each cell at once.
    const Value &cell(uint32_t row, uint32_t col) const override
    {
        read_ = Empty{};
        if (row < rows() && col < static_cast<uint32_t>(rows_[row].getLength()))
            read_ = value_of(rows_[row][col]);
        return read_;
    }

private:
    Sequence<Sequence<Any>> rows_;
    uint32_t cols_ = 0;
    mutable Value read_;
};

// A range of the sheet as Calc hands it over: its size is read from its
// address, and its cells only when the module reads them, a strip of cells at
// a time along the way the module walks, so that a range of any size costs
// only the cells read. An error cell reads as an error, as the QPW stand-in
// reads one; empty and text cells both read as the module's 0.
//
// Calc computes a formula cell when it is first read. Read while the module
// runs, a cell whose formula calls ZANBOK would call the module inside its
// own call; so a formula cell that this call has not had computed is not
// read while the module runs: it reads as empty and is noted, and once the
// module has returned, the call computes the noted cells and runs again
// (Shared::call). Only the formula cells the module reads are computed.
class SheetRange final : public CellRange {
public:
    explicit SheetRange(const css::uno::Reference<css::table::XCellRange> &range) : range_(range)
    {
        css::uno::Reference<css::sheet::XCellRangeAddressable> addressable(range,
                                                                          css::uno::UNO_QUERY);
        if (addressable.is()) {
            css::table::CellRangeAddress a = addressable->getRangeAddress();
            rows_ = static_cast<uint32_t>(a.EndRow - a.StartRow + 1);
            cols_ = static_cast<uint32_t>(a.EndColumn - a.StartColumn + 1);
            start_row_ = a.StartRow;
            start_col_ = a.StartColumn;
        }
    }

    // Has Calc compute the formula cells the module read before they were
    // computed, outside the module's call; whether there were any, and so
    // whether the call must run again.
    bool compute_noted() const
    {
        if (noted_.empty())
            return false;
        for (const Cell &at : noted_) {
            computed_.insert(at);
            try {
                css::uno::Reference<css::sheet::XCellRangeData> data(
                    range_->getCellRangeByPosition(
                        static_cast<sal_Int32>(at.col), static_cast<sal_Int32>(at.row),
                        static_cast<sal_Int32>(at.col), static_cast<sal_Int32>(at.row)),
                    css::uno::UNO_QUERY);
                if (data.is())
                    data->getDataArray();
            } catch (const css::uno::Exception &) {
                // read as it comes in the next run
            }
        }
        noted_.clear();
        for (Strip &s : strips_)
            s = Strip{};
        last_row_ = last_col_ = UINT32_MAX - 1;
        return true;
    }

    uint32_t rows() const override { return rows_; }
    uint32_t cols() const override { return cols_; }
    const Value &cell(uint32_t row, uint32_t col) const override
    {
        if (row >= rows_ || col >= cols_)
            return empty_;
        for (const Strip &s : strips_)
            if (row >= s.row && row - s.row < s.rows && col >= s.col && col - s.col < s.cols) {
                if (s.uncomputed)
                    noted_.insert({row, col});
                return s.cells[std::size_t{row - s.row} * s.cols + (col - s.col)];
            }
        // Down a column or along a row: the next strip that way; else one cell.
        bool down = col == last_col_ && row == last_row_ + 1;
        bool along = row == last_row_ && col == last_col_ + 1;
        Strip &s = strips_[along ? 1 : 0];
        s.row = row;
        s.col = col;
        s.rows = down ? std::min(strip, rows_ - row) : 1;
        s.cols = along ? std::min(strip, cols_ - col) : 1;
        fetch(s);
        last_row_ = row;
        last_col_ = col;
        if (s.uncomputed)
            noted_.insert({row, col});
        return s.cells[0];
    }

private:
    static constexpr uint32_t strip = 4096;
    struct Strip {
        uint32_t row = 0, col = 0, rows = 0, cols = 0;
        bool uncomputed = false; // formula cells not yet computed: none is read
        std::vector<Value> cells;
    };
    struct Cell {
        uint32_t row, col;
        bool operator<(const Cell &o) const { return row != o.row ? row < o.row : col < o.col; }
    };

    // The offset along the strip's way of its first formula cell that this
    // call has not had computed; the strip's length if there is none.
    uint32_t first_uncomputed(const Strip &s,
                              const css::uno::Reference<css::table::XCellRange> &part) const
    {
        uint32_t length = s.rows * s.cols;
        css::uno::Reference<css::sheet::XCellRangesQuery> query(part, css::uno::UNO_QUERY);
        if (!query.is())
            return length;
        auto formulas = query->queryContentCells(css::sheet::CellFlags::FORMULA);
        if (!formulas.is())
            return length;
        uint32_t first = length;
        for (const css::table::CellRangeAddress &a : formulas->getRangeAddresses())
            for (sal_Int32 r = a.StartRow; r <= a.EndRow; r++)
                for (sal_Int32 c = a.StartColumn; c <= a.EndColumn; c++) {
                    Cell at{static_cast<uint32_t>(r - start_row_),
                            static_cast<uint32_t>(c - start_col_)};
                    uint32_t offset = (at.row - s.row) + (at.col - s.col);
                    if (offset < first && !computed_.count(at))
                        first = offset;
                }
        return first;
    }

    // Never throws: the module's frames are between here and the call.
    void fetch(Strip &s) const
    {
        s.uncomputed = false;
        try {
            auto part = range_->getCellRangeByPosition(
                static_cast<sal_Int32>(s.col), static_cast<sal_Int32>(s.row),
                static_cast<sal_Int32>(s.col + s.cols - 1), static_cast<sal_Int32>(s.row + s.rows - 1));
            // Up to the first formula cell not yet computed, or that one cell.
            uint32_t first = first_uncomputed(s, part);
            if (first == 0) {
                s.rows = s.cols = 1;
                s.uncomputed = true;
                s.cells.assign(1, Empty{});
                return;
            }
            if (first < s.rows * s.cols) {
                (s.rows > 1 ? s.rows : s.cols) = first;
                part = range_->getCellRangeByPosition(static_cast<sal_Int32>(s.col),
                                                      static_cast<sal_Int32>(s.row),
                                                      static_cast<sal_Int32>(s.col + s.cols - 1),
                                                      static_cast<sal_Int32>(s.row + s.rows - 1));
            }
            s.cells.assign(std::size_t{s.rows} * s.cols, Empty{});
            css::uno::Reference<css::sheet::XCellRangeData> data(part, css::uno::UNO_QUERY_THROW);
            const Sequence<Sequence<Any>> rows = data->getDataArray();
            for (uint32_t r = 0; r < s.rows && r < static_cast<uint32_t>(rows.getLength()); r++)
                for (uint32_t c = 0; c < s.cols && c < static_cast<uint32_t>(rows[r].getLength());
                     c++) {
                    Value &out = s.cells[std::size_t{r} * s.cols + c];
                    out = value_of(rows[r][c], false);
                    if (std::holds_alternative<Empty>(out) && // an empty cell, or an error
                        part->getCellByPosition(static_cast<sal_Int32>(c),
                                                static_cast<sal_Int32>(r))
                                ->getError() != 0)
                        out = Error{ErrorKind::Value};
                }
        } catch (const css::uno::Exception &) {
            s.cells.assign(std::size_t{s.rows} * s.cols, Error{ErrorKind::Ref});
        }
    }

    css::uno::Reference<css::table::XCellRange> range_;
    uint32_t rows_ = 0, cols_ = 0;
    sal_Int32 start_row_ = 0, start_col_ = 0;
    static inline const Value empty_ = Empty{};
    mutable Strip strips_[2]; // the latest down a column, the latest along a row
    mutable uint32_t last_row_ = UINT32_MAX - 1, last_col_ = UINT32_MAX - 1;
    mutable std::set<Cell> noted_;    // read before computed, in this run
    mutable std::set<Cell> computed_; // computed for this call
};

// The arguments of one call, and the ranges they refer to.
struct Inputs {
    std::vector<std::unique_ptr<CellRange>> ranges;
    std::vector<const SheetRange *> sheet_ranges; // those of ranges that are the sheet's
    std::vector<Argument> args;
};

// Calc has converted a number argument and taken a range's cell in the
// formula's row or column, as `zanbok calc` does.
void add_number(Inputs &in, double number) { in.args.push_back({number, nullptr}); }

// A text as an argument: the module takes its texts as NUL-terminated UTF-8
// of at most max_text_length bytes, so one that holds a NUL, a lone surrogate
// (which UTF-8 cannot hold) or more bytes is #VALUE!, as the C interface
// refuses it, never cut or changed on the way.
Value text_argument(const OUString &text)
{
    for (sal_Int32 i = 0; i < text.getLength(); i++) {
        sal_Unicode c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        if (c == 0 || low || (high && (i + 1 == text.getLength() || text[i + 1] < 0xDC00 ||
                                       text[i + 1] > 0xDFFF)))
            return Error{ErrorKind::Value};
        i += high;
    }
    std::string bytes = utf8(text);
    if (bytes.size() > max_text_length)
        return Error{ErrorKind::Value};
    return bytes;
}

// A value as an argument: value_of, with a text checked as above.
Value argument_of(const Any &any)
{
    if (any.getValueTypeClass() != css::uno::TypeClass_STRING)
        return value_of(any);
    OUString text;
    any >>= text;
    return text_argument(text);
}

void add_text(Inputs &in, const OUString &text) { in.args.push_back({text_argument(text), nullptr}); }

// A range where one value is wanted gives #VALUE!, as in `zanbok calc` for a
// range that does not meet the formula's row or column. A missing range is
// left out, so that the call has too few arguments.
void add_range(Inputs &in, const css::uno::Reference<css::table::XCellRange> &range)
{
    if (!range.is())
        return;
    auto sheet_range = std::make_unique<SheetRange>(range);
    in.args.push_back({Error{ErrorKind::Value}, sheet_range.get()});
    in.sheet_ranges.push_back(sheet_range.get());
    in.ranges.push_back(std::move(sheet_range));
}

// One further argument: a value, or a range Calc made of a reference to more
// than one cell.
void add_value(Inputs &in, const Any &any)
{
    Sequence<Sequence<Any>> rows;
    if (!any.hasValue())
        return;
    if (any >>= rows) {
        in.ranges.push_back(std::make_unique<PassedRange>(rows));
        const CellRange &range = *in.ranges.back();
        Value value = range.rows() == 1 && range.cols() == 1 ? argument_of(rows[0][0])
                                                             : Value{Error{ErrorKind::Value}};
        in.args.push_back({std::move(value), &range});
    } else
        in.args.push_back({argument_of(any), nullptr});
}

void add_list(Inputs &in, const Sequence<Any> &list)
{
    for (const Any &any : list)
        add_value(in, any);
}

// The module, loaded once per process from beside this component, and called
// one call at a time: Calc may compute on more than one thread.
class Shared {
public:
    // Never destroyed: at exit the loader's own bookkeeping of loaded modules
    // is gone before a static of ours would unload the module through it.
    static Shared &get()
    {
        static Shared *shared = new Shared;
        return *shared;
    }

    // Runs the call again after each run that read formula cells Calc had
    // not computed, once they are: each run adds to the computed cells, and
    // the last run reads only computed ones.
    Any call(uint32_t index, std::span<const std::string_view> expected, const Inputs &in)
    {
        for (;;) {
            Any result = call_once(index, expected, in);
            bool again = false;
            for (const SheetRange *range : in.sheet_ranges)
                again = range->compute_noted() || again;
            if (!again)
                return result;
        }
    }

private:
    Any call_once(uint32_t index, std::span<const std::string_view> expected, const Inputs &in)
    {
        // A call made while this thread is in one (a cell computed as the
        // module reads it) would share the module's state: refused as a
        // circular reference.
        static thread_local bool in_call = false;
        if (in_call)
            return error_result(ErrorKind::Circ);
        in_call = true;
        struct Leave {
            ~Leave() { in_call = false; }
        } leave;
        std::lock_guard lock(mutex_);
        if (!loaded_)
            load(expected);
        if (!addin_)
            return error_result(ErrorKind::Name);
        Value result = addin_->call(index, in.args);
        if (const double *n = std::get_if<double>(&result))
            return Any(*n);
        if (const std::string *s = std::get_if<std::string>(&result))
            return Any(ustr(*s));
        if (const Error *e = std::get_if<Error>(&result))
            return error_result(e->kind);
        return Any(0.0);
    }

    static std::string module_path()
    {
        return module_beside(reinterpret_cast<void *>(&module_path));
    }

    // The component's methods were made from the module's directory; a module
    // whose directory differs is not used, and every function gives #NAME?.
    void load(std::span<const std::string_view> expected)
    {
        loaded_ = true;
        std::string path = module_path();
        try {
            auto addin = std::make_unique<AddIn>(path);
            const auto &entries = addin->entries();
            bool same = entries.size() == expected.size();
            for (std::size_t i = 0; same && i < entries.size(); i++)
                same = format_prototype(entries[i].signature) == expected[i];
            if (!same) {
                std::fprintf(stderr,
                             "ZANBOK add-in: %s has another directory than the add-in "
                             "was built for; its functions give #NAME?\n",
                             path.c_str());
                return;
            }
            addin->set_reporter([](const std::string &message) {
                std::fprintf(stderr, "ZANBOK add-in: %s\n", message.c_str());
            });
            addin_ = std::move(addin);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "ZANBOK add-in: %s; its functions give #NAME?\n", e.what());
        }
    }

    std::mutex mutex_;
    bool loaded_ = false;
    std::unique_ptr<AddIn> addin_;
};

const FunctionHelp *help_of(const OUString &spreadsheet_name)
{
    std::string name = utf8(spreadsheet_name);
    for (const FunctionHelp &help : function_help())
        if (help.spreadsheet_name == name)
            return &help;
    return nullptr;
}

class ZanbokAddIn final
    : public cppu::WeakImplHelper4<org::zanbok::calc::XZanbok, css::sheet::XAddIn,
                                   css::lang::XServiceName, css::lang::XServiceInfo> {
public:
#include "methods.inc"

    // XAddIn: programmatic names are the method names, which are the names
    // formulas use.
    OUString SAL_CALL getProgrammaticFuntionName(const OUString &display) override
    {
        return help_of(display) ? display : OUString();
    }
    OUString SAL_CALL getDisplayFunctionName(const OUString &name) override
    {
        return help_of(name) ? name : OUString();
    }
    OUString SAL_CALL getFunctionDescription(const OUString &name) override
    {
        const FunctionHelp *help = help_of(name);
        return help ? ustr(help->description) : OUString();
    }
    OUString SAL_CALL getDisplayArgumentName(const OUString &name, sal_Int32 index) override
    {
        const ArgumentHelp *arg = argument(name, index);
        return arg ? ustr(arg->name) : OUString();
    }
    OUString SAL_CALL getArgumentDescription(const OUString &name, sal_Int32 index) override
    {
        const ArgumentHelp *arg = argument(name, index);
        return arg ? ustr(arg->description) : OUString();
    }
    OUString SAL_CALL getProgrammaticCategoryName(const OUString &) override
    {
        return ustr(category);
    }
    OUString SAL_CALL getDisplayCategoryName(const OUString &) override { return ustr(category); }

    // XLocalizable: one language only.
    void SAL_CALL setLocale(const css::lang::Locale &locale) override { locale_ = locale; }
    css::lang::Locale SAL_CALL getLocale() override { return locale_; }

    // XServiceName
    OUString SAL_CALL getServiceName() override { return service_name; }

    // XServiceInfo
    OUString SAL_CALL getImplementationName() override { return implementation_name; }
    sal_Bool SAL_CALL supportsService(const OUString &name) override
    {
        return cppu::supportsService(this, name);
    }
    Sequence<OUString> SAL_CALL getSupportedServiceNames() override { return services(); }

    static Sequence<OUString> services()
    {
        const OUString names[] = {addin_service, service_name};
        return Sequence<OUString>(names, 2);
    }

private:
    static const ArgumentHelp *argument(const OUString &name, sal_Int32 index)
    {
        const FunctionHelp *help = help_of(name);
        if (!help || index < 0 || static_cast<std::size_t>(index) >= help->args.size())
            return nullptr;
        return &help->args[static_cast<std::size_t>(index)];
    }

    static Any call(uint32_t index, const Inputs &in)
    {
        return Shared::get().call(index, expected_prototypes, in);
    }

    css::lang::Locale locale_;
};

css::uno::Reference<css::uno::XInterface>
    SAL_CALL create(const css::uno::Reference<css::uno::XComponentContext> &)
{
    return static_cast<cppu::OWeakObject *>(new ZanbokAddIn);
}

} // namespace
} // namespace zanbok::calc

extern "C" SAL_DLLPUBLIC_EXPORT void SAL_CALL
component_getImplementationEnvironment(const char **name, uno_Environment **)
{
    *name = CPPU_CURRENT_LANGUAGE_BINDING_NAME;
}

extern "C" SAL_DLLPUBLIC_EXPORT void *SAL_CALL component_getFactory(const char *name, void *,
                                                                    void *)
{
    using namespace zanbok::calc;
    if (name == nullptr || std::strcmp(name, implementation_name) != 0)
        return nullptr;
    css::uno::Reference<css::lang::XSingleComponentFactory> factory =
        cppu::createSingleComponentFactory(create, implementation_name, ZanbokAddIn::services());
    factory->acquire();
    return factory.get();
}
