// QPW.EXE: the test host of the Windows build. It exports the nine host
// operations at the host's ordinals (QPW.def) and answers them from the same
// sheet model as the Linux QPW stand-in, loads ZANBOK.DLL with LoadLibrary,
// and checks the module the way a Windows host meets it.
//
//   QPW.EXE                  load, look up, walk the directory, run every
//                            function, free, and see that WEP ran
//   QPW.EXE --refuse-heap    the kernel stand-in refuses the heap: the load
//                            fails cleanly, and succeeds once it is given
//   QPW.EXE --module DIR     the ZANBOK.DLL in DIR (beside QPW.EXE) instead
//   QPW.EXE --results        print every function's results over a fixed sweep
//   QPW.EXE --results -      the same, compared line by line with stdin
//
// Each run closes with "N passed, N failed"; the exit status is 0 only when
// nothing failed.
#include "check.h"
#include "cut_decimal.h"
#include "kernel/kernel_standin.h"
#include "qpw/qpw_standin.h"
#include "results.h"
#include "unload_record.h"
#include "zanbok/module.h"

#include <windows.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The folder of QPW.EXE, with its closing backslash.
std::string exe_dir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

template <typename F> F proc(FARPROC p) { return reinterpret_cast<F>(reinterpret_cast<void *>(p)); }

// The prototypes in directory order, byte for byte.
const char *const prototypes[18] = {
    "PURE asciiz AUTHOR()",
    "PURE asciiz LIST()",
    "PURE double TRUNCATE(double,int)",
    "PURE double C2F(double)",
    "PURE double F2C(double)",
    "PURE double C2I(double)",
    "PURE double I2C(double)",
    "PURE double M2K(double)",
    "PURE double K2M(double)",
    "PURE double F2M(double)",
    "PURE double M2F(double)",
    "PURE double K2P(double)",
    "PURE double P2K(double)",
    "PURE double L2G(double)",
    "PURE double G2L(double)",
    "PURE double MEDIAN(RefHandle,int)",
    "PURE asciiz RADIX(int,int)",
    "PURE asciiz CENTER(OAHandle)",
};

// Where the loaded image lies, to tell code addresses in it from others.
struct Image {
    const BYTE *base = nullptr;
    DWORD size = 0;
    bool holds(const void *p) const
    {
        auto b = static_cast<const BYTE *>(p);
        return b >= base && b < base + size;
    }
};

Image image_of(HMODULE module)
{
    auto base = reinterpret_cast<const BYTE *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return {base, nt->OptionalHeader.SizeOfImage};
}

// ---- exports ---------------------------------------------------------------

void check_exports(HMODULE module)
{
    check::scope = "exports";
    FARPROC wep = GetProcAddress(module, "WEP");
    FARPROC directory = GetProcAddress(module, "DLLFUNCTIONDIRECTORY");
    CHECK(wep != nullptr);
    CHECK(directory != nullptr);
    CHECK(GetProcAddress(module, MAKEINTRESOURCEA(1)) == wep);
    CHECK(GetProcAddress(module, MAKEINTRESOURCEA(2)) == directory);
    CHECK(GetProcAddress(module, MAKEINTRESOURCEA(3)) == nullptr);
    for (const char *hidden :
         {"LibEntry", "LIBMAIN", "__WEP", "_SDF", "TRUNCATE", "CENTER", "DllMain"}) {
        check::scope = std::string("exports: ") + hidden;
        CHECK(GetProcAddress(module, hidden) == nullptr);
    }
    check::scope.clear();
}

// The module header facts, as Windows tools show them: the VERSIONINFO
// strings of the file.
void check_version_info(const std::string &path)
{
    check::scope = "VERSIONINFO";
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> info(size);
    if (!CHECK(size > 0 && GetFileVersionInfoA(path.c_str(), 0, size, info.data())))
        return;
    const std::pair<const char *, const char *> strings[] = {
        {"FileDescription", "ZANBOK.DLL"},
        {"InternalName", "ZANBOK"},
        {"OriginalFilename", "ZANBOK.DLL"},
        {"ExpectedVersion", "3.10"},
        {"HeapSize", "4096"},
    };
    for (const auto &[key, want] : strings) {
        check::scope = std::string("VERSIONINFO ") + key;
        std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
        char *value = nullptr;
        UINT length = 0;
        bool found = VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void **>(&value),
                                    &length) &&
                     length > 0;
        CHECK_TEXT(found ? value : nullptr, want);
    }
    check::scope.clear();
}

// ---- the directory ---------------------------------------------------------

std::map<std::string, FarProc> read_directory(HMODULE module)
{
    check::scope = "directory";
    auto directory = proc<DirectoryProc>(GetProcAddress(module, "DLLFUNCTIONDIRECTORY"));
    std::map<std::string, FarProc> entries;
    if (!CHECK(directory != nullptr))
        return entries;
    LPSelfDefStructure first = directory(0);
    for (zint version : {1, -1, 32767, 0})
        CHECK(directory(version) == first);

    Image image = image_of(module);
    int count = 0;
    const SelfDefStructure *e = first;
    for (; e->ProcPrototype != nullptr && count < 64; e++, count++) {
        if (count < 18)
            CHECK_TEXT(e->ProcPrototype, prototypes[count]);
        CHECK(e->ProcLocation != nullptr);
        CHECK(image.holds(reinterpret_cast<const void *>(e->ProcLocation)));
        std::string p = e->ProcPrototype;
        auto start = p.find(' ', 5) + 1;
        entries[p.substr(start, p.find('(') - start)] = e->ProcLocation;
    }
    CHECK_EQ(count, 18);
    CHECK(e->ProcPrototype == nullptr && e->ProcLocation == nullptr);
    CHECK_EQ(entries.size(), static_cast<std::size_t>(18));
    check::scope.clear();
    return entries;
}

template <typename F> F entry(const std::map<std::string, FarProc> &dir, const std::string &name)
{
    auto it = dir.find(name);
    check::that(it != dir.end(), "directory lists the function", __FILE__, __LINE__, name);
    return it == dir.end() ? nullptr : reinterpret_cast<F>(it->second);
}

// ---- the functions ---------------------------------------------------------

void check_truncate(const std::map<std::string, FarProc> &dir)
{
    auto truncate = entry<TruncateFn>(dir, "TRUNCATE");
    if (truncate == nullptr)
        return;
    struct Case {
        double number;
        zint prec;
        double expected;
    };
    const Case cases[] = {
        {3.14159, 2, 3.14},
        {-2.71828, 3, -2.718},
        {99.99999, 4, 99.9999},
        {12345.6789, 2, 12345.67},
        {123.456, 0, 123},
        {123.456, -3, 123},
        {5.0, 4, 5},
        {2.5, 1, 2.5},
        {0.29, 2, 0.28},
        {8.2, 1, 8.1},
        {1.15, 2, std::strtod("1.140000000000000124344978758017532527446746826171875", nullptr)},
        {1e300, 10, 1e300},
        {DBL_MAX, 20, DBL_MAX},
        {0.5, 308, 0.5},
        {7.25, 308, 7.25},
        // The sign of zero, where the C library's modf has a say in it.
        {-0.0, 0, -0.0},
        {-0.0, 2, -0.0},
        {-0.0, -5, -0.0},
        {-0.0, 308, -0.0},
        {0.0, 5, 0.0},
        {-0.5, 0, -0.0},
        {-0.00001, 4, -0.0},
        {-DBL_TRUE_MIN, 4, -0.0},
        // Negative whole numbers: a zero fraction of the argument's sign.
        {-3.0, 2, -3},
        {-7.0, 0, -7},
        {-1e300, 300, -1e300},
        {-4503599627370497.0, 4, -4503599627370497.0},
        {inf, 0, inf},
        {-inf, 308, -inf},
    };
    for (const Case &c : cases) {
        check::scope = "TRUNCATE(" + check::exact(c.number) + ", " + std::to_string(c.prec) + ")";
        CHECK_BITS(truncate(c.number, c.prec), c.expected);
    }
    check::scope = "TRUNCATE of NaN and past the double range";
    CHECK(std::isnan(truncate(nan, 2)));
    for (zint prec : {309, 400, 32767})
        CHECK(std::isnan(truncate(1.5, prec)));
    check::scope.clear();
}

void check_conversions(const std::map<std::string, FarProc> &dir)
{
    struct Case {
        const char *name;
        double argument;
        const char *expected; // the decimal cut to 4 places
    };
    const Case cases[] = {
        {"C2F", 37, "98.6"},     {"C2F", 100, "212"},     {"C2F", 1, "33.7999"},
        {"C2F", -18, "-0.3999"}, {"F2C", 212, "100"},     {"F2C", 212.0001, "99.9"},
        {"F2C", 0, "-17.76"},    {"F2C", 98.6, "36.963"}, {"C2I", 2.54, "1"},
        {"C2I", 1, "0.3937"},    {"I2C", 12, "30.48"},    {"I2C", 100, "254.0005"},
        {"M2K", 1, "1.6093"},    {"M2K", 0.62137, "1"},   {"K2M", 100, "62.137"},
        {"K2M", -1, "-0.6213"},  {"F2M", -10, "-3.048"},  {"M2F", 100, "328.0839"},
        {"M2F", 0.3048, "1"},    {"K2P", 100, "220.5"},   {"P2K", 1, "0.454"},
        {"P2K", 100, "45.3999"}, {"L2G", 100, "26.4"},    {"L2G", 3.785, "0.9992"},
        {"G2L", 100, "378.5"},   {"G2L", 1, "3.785"},
    };
    for (const Case &c : cases) {
        check::scope = std::string(c.name) + "(" + check::exact(c.argument) + ")";
        if (auto f = entry<NumberFn>(dir, c.name))
            CHECK_BITS(f(c.argument), cut_decimal(c.expected));
    }

    // A conversion that only scales keeps the sign of a zero, as TRUNCATE does;
    // those that add an offset give the offset's result.
    struct Zero {
        const char *name;
        double expected;
    };
    const Zero zeros[] = {
        {"C2F", 32},   {"F2C", cut_decimal("-17.76")},
        {"C2I", -0.0}, {"I2C", -0.0},
        {"M2K", -0.0}, {"K2M", -0.0},
        {"F2M", -0.0}, {"M2F", -0.0},
        {"K2P", -0.0}, {"P2K", -0.0},
        {"L2G", -0.0}, {"G2L", -0.0},
    };
    for (const Zero &z : zeros) {
        check::scope = std::string(z.name) + "(-0.0)";
        if (auto f = entry<NumberFn>(dir, z.name)) {
            CHECK_BITS(f(-0.0), z.expected);
            CHECK_BITS(f(0.0), z.expected == 0 ? 0.0 : z.expected);
            CHECK_BITS(f(inf), inf);
            CHECK_BITS(f(-inf), -inf);
        }
    }
    check::scope.clear();
}

void check_texts(const std::map<std::string, FarProc> &dir)
{
    check::scope = "AUTHOR and LIST";
    auto author = entry<TextFn>(dir, "AUTHOR");
    auto list = entry<TextFn>(dir, "LIST");
    auto radix = entry<RadixFn>(dir, "RADIX");
    auto truncate = entry<TruncateFn>(dir, "TRUNCATE");
    if (!author || !list || !radix || !truncate)
        return;
    CHECK_TEXT(author(), "K. Dorvane");
    CHECK_TEXT(list(), "AUTHOR,LIST,C2F,F2C,C2I,I2C,M2K,K2M,F2M,M2F,K2P,P2K,"
                       "L2G,G2L,CENTER,TRUNCATE,MEDIAN,RADIX");
    CHECK(author() == author());

    struct Case {
        zint in_val, radix;
        const char *expected;
    };
    const Case cases[] = {
        {-1, 16, "ffff"},  {255, 2, "11111111"}, {255, 16, "ff"},        {0, 10, "0"},
        {1, 37, "Error!"}, {1, 1, "Error!"},     {-32768, 10, "-32768"}, {35, 36, "z"},
    };
    for (const Case &c : cases) {
        check::scope = "RADIX(" + std::to_string(c.in_val) + ", " + std::to_string(c.radix) + ")";
        CHECK_TEXT(radix(c.in_val, c.radix), c.expected);
    }

    check::scope = "result texts last until the same function runs again";
    const char *ff = radix(255, 16);
    const char *name = author();
    list();
    truncate(2.5, 1);
    CHECK_TEXT(ff, "ff");
    CHECK_TEXT(name, "K. Dorvane");
    check::scope.clear();
}

std::vector<qpw::JournalEntry> with_handle(std::vector<qpw::JournalEntry> calls, uint16_t h)
{
    for (qpw::JournalEntry &e : calls)
        if (!e.args.empty())
            e.args[0] = h;
    return calls;
}

void check_median(const std::map<std::string, FarProc> &dir)
{
    auto median = entry<MedianFn>(dir, "MEDIAN");
    if (median == nullptr)
        return;
    using J = std::vector<qpw::JournalEntry>;
    const double err = qpw::error_value();
    struct Case {
        const char *what;
        qpw::Range range;
        zint order;
        double expected;
        J calls; // handle written as 0
    };
    std::vector<qpw::CellValue> twelve;
    for (int i = 0; i < 12; i++)
        twelve.push_back(qpw::CellValue::of(i));
    const Case cases[] = {
        {"odd column",
         qpw::column({1, 3, 5, 7, 9}),
         0,
         5,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 2, 0, 0}}}},
        {"even column",
         qpw::column({1, 2, 3, 4}),
         0,
         2.5,
         {{"ROWCOUNT", {0}},
          {"GETCELLNUMBERVALUE", {0, 2, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"even row",
         qpw::row({10, 20}),
         1,
         15,
         {{"COLUMNCOUNT", {0}},
          {"GETCELLNUMBERVALUE", {0, 0, 1, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"first column of a grid",
         qpw::grid(4, 3, twelve),
         0,
         4.5,
         {{"ROWCOUNT", {0}},
          {"GETCELLNUMBERVALUE", {0, 2, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"mean near the largest double",
         qpw::column({DBL_MAX, DBL_MAX}),
         0,
         DBL_MAX,
         {{"ROWCOUNT", {0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"negative zeros",
         qpw::column({-0.0, -0.0}),
         0,
         -0.0,
         {{"ROWCOUNT", {0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"order 7", qpw::column({1, 2, 3}), 7, err, {{"ERR", {}}}},
        {"empty range", qpw::column({}), 0, err, {{"ROWCOUNT", {0}}, {"ERR", {}}}},
    };
    qpw::record_journal(true);
    for (const Case &c : cases) {
        check::scope = std::string("MEDIAN: ") + c.what;
        qpw::Call call;
        RefHandle h = call.range(c.range);
        CHECK_BITS(median(h, c.order), c.expected);
        CHECK(qpw::journal() == with_handle(c.calls, h));
    }
    qpw::record_journal(false);
    check::scope.clear();
}

qpw::Range columns(uint32_t n) { return qpw::grid(1, n, std::vector<qpw::CellValue>(n)); }

void check_center(const std::map<std::string, FarProc> &dir)
{
    auto center = entry<CenterFn>(dir, "CENTER");
    if (center == nullptr)
        return;
    using qpw::OptArg;
    struct Case {
        const char *what;
        std::vector<OptArg> args;
        std::string expected;
        std::vector<std::string> calls; // operations, without handles
    };
    const std::string sp(16, ' ');
    const Case cases[] = {
        {"two columns",
         {OptArg::of("Hello"), OptArg::of(columns(2))},
         sp.substr(0, 12) + "Hello",
         {"GETOPTVALUECOUNT", "GETOPTVALUETYPE", "GETOPTVALUETYPE", "GETOPTSTRING",
          "GETOPTREFHANDLE", "COLUMNCOUNT"}},
        {"width 20",
         {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(20)},
         sp.substr(0, 8) + "Hello",
         {"GETOPTVALUECOUNT", "GETOPTVALUETYPE", "GETOPTVALUETYPE", "GETOPTVALUETYPE",
          "GETOPTSTRING", "GETOPTNUMBER"}},
        {"width -0.0",
         {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(-0.0)},
         "Hi",
         {"GETOPTVALUECOUNT", "GETOPTVALUETYPE", "GETOPTVALUETYPE", "GETOPTVALUETYPE",
          "GETOPTSTRING", "GETOPTNUMBER"}},
        {"width 70000 is 4464 in 16 bits",
         {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(70000)},
         std::string(2231, ' ') + "Hi",
         {"GETOPTVALUECOUNT", "GETOPTVALUETYPE", "GETOPTVALUETYPE", "GETOPTVALUETYPE",
          "GETOPTSTRING", "GETOPTNUMBER"}},
        {"one argument", {OptArg::of("Hi")}, "Too Many/Few Args", {"GETOPTVALUECOUNT"}},
        {"range, text",
         {OptArg::of(columns(1)), OptArg::of("Hi")},
         "Wrong Args/Arg Order",
         {"GETOPTVALUECOUNT", "GETOPTVALUETYPE", "GETOPTVALUETYPE"}},
    };
    qpw::record_journal(true);
    for (const Case &c : cases) {
        check::scope = std::string("CENTER: ") + c.what;
        qpw::Call call;
        CHECK_TEXT(center(call.args(c.args)), c.expected);
        std::vector<std::string> ops;
        for (const qpw::JournalEntry &e : qpw::journal())
            ops.push_back(e.op);
        CHECK(ops == c.calls);
    }
    qpw::record_journal(false);
    check::scope.clear();
}

// ---- CENTER's allocations, through the module's own import slots ----------

// The slot of `module`'s import address table through which it calls `name`
// from `dll`, or null.
void **import_slot(HMODULE module, const char *dll, const char *name)
{
    auto base = reinterpret_cast<BYTE *>(module);
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         d->Name != 0; d++) {
        if (_stricmp(reinterpret_cast<const char *>(base + d->Name), dll) != 0)
            continue;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(by_name->Name), name) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

bool set_slot(void **slot, void *value)
{
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        return false;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

// The module's malloc and free while CENTER runs: count, refuse one, and
// remember what is still held.
struct Watch {
    int allocations = 0;
    int refuse = 0; // the allocation to refuse, counting from 1; 0: none
    void *held[16] = {};
    int held_count = 0;
} watch;

void *watched_malloc(size_t size)
{
    if (++watch.allocations == watch.refuse)
        return nullptr;
    void *p = std::malloc(size);
    if (p != nullptr && watch.held_count < 16)
        watch.held[watch.held_count++] = p;
    return p;
}

void watched_free(void *p)
{
    for (int i = 0; i < watch.held_count; i++)
        if (watch.held[i] == p) {
            watch.held[i] = watch.held[--watch.held_count];
            break;
        }
    std::free(p);
}

void check_center_allocation(HMODULE module, const std::map<std::string, FarProc> &dir)
{
    check::scope = "CENTER's allocations";
    auto center = entry<CenterFn>(dir, "CENTER");
    void **malloc_slot = import_slot(module, "msvcrt.dll", "malloc");
    void **free_slot = import_slot(module, "msvcrt.dll", "free");
    if (!CHECK(center != nullptr && malloc_slot != nullptr && free_slot != nullptr))
        return;
    void *real_malloc = *malloc_slot;
    void *real_free = *free_slot;

    using qpw::OptArg;
    struct Case {
        const char *what;
        int refuse;
        std::vector<OptArg> args;
        std::string text;
        int allocations;
    };
    const Case cases[] = {
        {"padded", 0, {OptArg::of("Hello"), OptArg::of(columns(1))}, "     Hello", 2},
        {"too long", 0, {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(3)}, "Hello", 1},
        {"first refused",
         1,
         {OptArg::of("Hello"), OptArg::of(columns(1))},
         "Memory Allocation Error",
         1},
        {"first refused, width given",
         1,
         {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(20)},
         "Memory Allocation Error",
         1},
        {"second refused",
         2,
         {OptArg::of("Hello"), OptArg::of(columns(1))},
         "Memory Allocation Error",
         2},
        {"wrong types take nothing",
         1,
         {OptArg::of(1), OptArg::of(columns(1))},
         "Wrong Args/Arg Order",
         0},
    };
    for (const Case &c : cases) {
        check::scope = std::string("CENTER's allocations: ") + c.what;
        qpw::Call call;
        OAHandle h = call.args(c.args);
        watch = Watch{};
        watch.refuse = c.refuse;
        if (!CHECK(set_slot(malloc_slot, reinterpret_cast<void *>(&watched_malloc)) &&
                   set_slot(free_slot, reinterpret_cast<void *>(&watched_free))))
            break;
        std::string text = center(h);
        set_slot(malloc_slot, real_malloc);
        set_slot(free_slot, real_free);
        CHECK(text == c.text);
        CHECK_EQ(watch.allocations, c.allocations);
        CHECK_EQ(watch.held_count, 0);
    }
    check::scope.clear();
}

// ---- once per process ------------------------------------------------------

DWORD WINAPI call_from_thread(LPVOID param)
{
    auto truncate = reinterpret_cast<TruncateFn>(param);
    return truncate(2.5, 1) == 2.5 ? 0 : 1;
}

void check_load_entry_once(HMODULE module, const std::map<std::string, FarProc> &dir,
                           const std::string &path)
{
    check::scope = "the load entry";
    KernelRecord r = KernelStandInRecord();
    CHECK_EQ(r.local_init_calls, 1u);
    CHECK_EQ(r.local_init_start, 0);
    CHECK_EQ(r.local_init_end, 4096);
    CHECK_EQ(r.unlock_segment_calls, 1u);
    CHECK_EQ(r.unlock_segment_arg, 0xFFFF);

    check::scope = "a new thread does not enter the module again";
    auto truncate = entry<TruncateFn>(dir, "TRUNCATE");
    HANDLE thread =
        CreateThread(nullptr, 0, call_from_thread, reinterpret_cast<LPVOID>(truncate), 0, nullptr);
    if (CHECK(thread != nullptr)) {
        CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
        DWORD code = 1;
        CHECK(GetExitCodeThread(thread, &code) && code == 0);
        CloseHandle(thread);
    }
    CHECK_EQ(KernelStandInRecord().local_init_calls, 1u);

    check::scope = "a second LoadLibrary shares the first load";
    HMODULE again = LoadLibraryA(path.c_str());
    CHECK(again == module);
    CHECK_EQ(KernelStandInRecord().local_init_calls, 1u);
    if (again != nullptr)
        FreeLibrary(again);
    CHECK_EQ(KernelStandInUnloadRecord().wep_calls, 0u);
    check::scope.clear();
}

// ---- the runs --------------------------------------------------------------

int run_module(const std::string &path)
{
    KernelStandInReset();
    HMODULE module = LoadLibraryA(path.c_str());
    if (!check::that(module != nullptr, "LoadLibrary", __FILE__, __LINE__,
                     path + ", error " + std::to_string(GetLastError())))
        return check::finish();

    check_exports(module);
    check_version_info(path);
    std::map<std::string, FarProc> dir = read_directory(module);
    check_load_entry_once(module, dir, path);
    check_truncate(dir);
    check_conversions(dir);
    check_texts(dir);
    check_median(dir);
    check_center(dir);
    check_center_allocation(module, dir);

    check::scope = "FreeLibrary runs WEP";
    CHECK(FreeLibrary(module));
    UnloadRecord u = KernelStandInUnloadRecord();
    CHECK_EQ(u.wep_calls, 1u);
    CHECK_EQ(u.wep_parameter, 0);
    CHECK_EQ(u.wep_result, 1);
    CHECK(GetModuleHandleA("ZANBOK.DLL") == nullptr);
    check::scope.clear();
    return check::finish();
}

int run_refused_heap(const std::string &path)
{
    check::scope = "the heap refused";
    KernelStandInReset();
    KernelStandInRefuseHeap(1);
    HMODULE module = LoadLibraryA(path.c_str());
    DWORD error = GetLastError();
    CHECK(module == nullptr);
    CHECK_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    CHECK(GetModuleHandleA("ZANBOK.DLL") == nullptr);
    KernelRecord r = KernelStandInRecord();
    CHECK_EQ(r.local_init_calls, 1u);
    CHECK_EQ(r.unlock_segment_calls, 0u);
    if (module != nullptr)
        FreeLibrary(module);

    check::scope = "the heap given again";
    KernelStandInRefuseHeap(0);
    module = LoadLibraryA(path.c_str());
    CHECK(module != nullptr);
    CHECK_EQ(KernelStandInRecord().local_init_calls, 2u);
    CHECK_EQ(KernelStandInRecord().unlock_segment_calls, 1u);
    if (module != nullptr) {
        auto directory = proc<DirectoryProc>(GetProcAddress(module, "DLLFUNCTIONDIRECTORY"));
        CHECK(directory != nullptr && directory(0)[0].ProcPrototype != nullptr);
        unsigned before = KernelStandInUnloadRecord().wep_calls;
        CHECK(FreeLibrary(module));
        CHECK_EQ(KernelStandInUnloadRecord().wep_calls, before + 1);
        CHECK_EQ(KernelStandInUnloadRecord().wep_result, 1);
    }
    check::scope.clear();
    return check::finish();
}

int run_results(const std::string &path, bool compare)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!check::that(module != nullptr, "LoadLibrary", __FILE__, __LINE__, path))
        return check::finish();
    auto directory = proc<DirectoryProc>(GetProcAddress(module, "DLLFUNCTIONDIRECTORY"));
    std::vector<std::string> lines = results::sweep(directory(0));
    FreeLibrary(module);
    if (!compare) {
        for (const std::string &line : lines)
            std::printf("%s\n", line.c_str());
        return 0;
    }
    return results::compare(lines, stdin);
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = exe_dir();
    std::string module = dir + "ZANBOK.DLL";
    std::string mode;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--module" && i + 1 < argc)
            module = dir + argv[++i] + "\\ZANBOK.DLL";
        else if (a == "--refuse-heap" || a == "--results")
            mode = a;
        else if (a == "-" && mode == "--results")
            mode = "--compare";
        else {
            std::fprintf(stderr, "QPW.EXE: unknown argument '%s'\n", argv[i]);
            return 2;
        }
    }
    if (mode == "--refuse-heap")
        return run_refused_heap(module);
    if (mode == "--results" || mode == "--compare")
        return run_results(module, mode == "--compare");
    return run_module(module);
}
