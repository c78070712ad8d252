// The UNO Calc add-in: offers the functions of the ZANBOK module to Calc. Each
// call goes through the add-in layer, which converts the arguments, answers
// the module's range and optional-argument reads from what Calc passed, and
// copies result texts at once. No worksheet function is computed here.
#include "addin/addin.h"
#include "addin/help.h"

#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/lang/XServiceName.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/sheet/XAddIn.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/factory.hxx>
#include <cppuhelper/implbase4.hxx>
#include <cppuhelper/supportsservice.hxx>
#include <org/zanbok/calc/XZanbok.hpp>
#include <uno/lbnames.h>

#include <dlfcn.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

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

Value value_of(const Any &any)
{
    double number = 0;
    OUString text;
    if (!any.hasValue())
        return Empty{};
    if (any >>= text)
        return utf8(text);
    if (any >>= number) // any numeric type
        return number;
    return Error{ErrorKind::Value};
}

// The cells of a range as Calc passes them: rows of values.
class PassedRange final : public CellRange {
public:
    explicit PassedRange(const Sequence<Sequence<Any>> &rows)
    {
        rows_ = static_cast<uint32_t>(rows.getLength());
        for (const Sequence<Any> &row : rows)
            cols_ = std::max(cols_, static_cast<uint32_t>(row.getLength()));
        cells_.assign(std::size_t{rows_} * cols_, Empty{});
        for (uint32_t r = 0; r < rows_; r++)
            for (uint32_t c = 0; c < static_cast<uint32_t>(rows[r].getLength()); c++)
                cells_[std::size_t{r} * cols_ + c] = value_of(rows[r][c]);
    }
    uint32_t rows() const override { return rows_; }
    uint32_t cols() const override { return cols_; }
    const Value &cell(uint32_t row, uint32_t col) const override
    {
        static const Value empty = Empty{};
        return row < rows_ && col < cols_ ? cells_[std::size_t{row} * cols_ + col] : empty;
    }

private:
    uint32_t rows_ = 0, cols_ = 0;
    std::vector<Value> cells_;
};

// The arguments of one call, and the ranges they refer to.
struct Inputs {
    std::vector<std::unique_ptr<PassedRange>> ranges;
    std::vector<Argument> args;
};

void push_range(Inputs &in, const Sequence<Sequence<Any>> &rows)
{
    in.ranges.push_back(std::make_unique<PassedRange>(rows));
    const PassedRange &range = *in.ranges.back();
    // Where one value is wanted, a single cell gives its value, a larger range #VALUE!.
    Value value =
        range.rows() == 1 && range.cols() == 1 ? range.cell(0, 0) : Value{Error{ErrorKind::Value}};
    in.args.push_back({std::move(value), &range});
}

// One value, or a range Calc made of a reference to more than one cell. A
// missing argument is left out, so that the call has too few.
void add_value(Inputs &in, const Any &any)
{
    Sequence<Sequence<Any>> rows;
    if (!any.hasValue())
        return;
    if (any >>= rows)
        push_range(in, rows);
    else
        in.args.push_back({value_of(any), nullptr});
}

void add_range(Inputs &in, const Sequence<Sequence<Any>> &rows)
{
    if (rows.hasElements()) // nothing: the argument is missing
        push_range(in, rows);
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

    Any call(uint32_t index, std::span<const std::string_view> expected, const Inputs &in)
    {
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

private:
    static std::string module_path()
    {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&module_path), &info) == 0 || !info.dli_fname)
            return "ZANBOK.so";
        std::string self = info.dli_fname;
        auto slash = self.rfind('/');
        return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
               "/ZANBOK.so";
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

const FunctionHelp *help_of(const OUString &calc_name)
{
    std::string name = utf8(calc_name);
    for (const FunctionHelp &help : function_help())
        if (help.calc_name == name)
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
