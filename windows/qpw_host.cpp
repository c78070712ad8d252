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
#include "addin/prototype.h"
#include "check.h"
#include "cut_decimal.h"
#include "function_cases.h"
#include "kernel/kernel_standin.h"
#include "qpw/qpw_standin.h"
#include "qpw_calls.h"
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

using cases::inf;
using cases::nan;

// The folder of QPW.EXE, with its closing backslash.
std::string exe_dir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    // The closing separator is kept, so a file name can be appended directly. Without any
    // separator find_last_of gives npos, npos + 1 wraps to 0, and the result is an empty string,
    // which leaves later paths relative.
    return s.substr(0, s.find_last_of("\\/") + 1);
}

// F is taken on the caller's word: nothing compares it with the real signature, so a wrong type
// shows up only when the pointer is called. A null address stays null, which lets callers test the
// result.
template <typename F> F proc(FARPROC p) { return reinterpret_cast<F>(reinterpret_cast<void *>(p)); }

// Where the loaded image lies, to tell code addresses in it from others.
struct Image {
    const BYTE *base = nullptr;
    DWORD size = 0;
    bool holds(const void *p) const
    {
        auto b = static_cast<const BYTE *>(p);
        // The range is half open: base itself belongs to the image, base + size does not. A
        // default Image has size 0 and so holds no address.
        return b >= base && b < base + size;
    }
};

Image image_of(HMODULE module)
{
    // An HMODULE is the address at which the image is mapped, so its headers can be read in place.
    // The DOS header gives the offset of the NT headers, whose SizeOfImage spans the sections as
    // laid out in memory, not the file's length. The module must still be loaded.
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
    // MAKEINTRESOURCEA passes the ordinal where a name pointer would go. Ordinals 1 and 2 must
    // lead to the same addresses as the two names, and a null for ordinal 3 shows that the
    // numbering stops there.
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
    // A size of 0 means that the file has no version resource. CHECK hands back its condition, so
    // one failure is counted here and the queries below do not run on an empty buffer.
    if (!CHECK(size > 0 && GetFileVersionInfoA(path.c_str(), 0, size, info.data())))
        return;
    // The values are spelled out rather than taken from the ZANBOK_ macros, so a change to the
    // module header fails here until this table is changed too.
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
        // VerQueryValueA points value into info instead of copying, so nothing is freed and info
        // must outlive the comparison. A missing or empty string goes on as null, which CHECK_TEXT
        // reports as "(null)".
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
    // The version argument must make no difference: each value, a repeated 0 included, has to give
    // the very same table address as the first call.
    for (zint version : {1, -1, 32767, 0})
        CHECK(directory(version) == first);

    Image image = image_of(module);
    int count = 0;
    const SelfDefStructure *e = first;
    // A null prototype ends the table. The limit of 64 stops the walk if that end mark is missing,
    // and the checks after the loop then fail on both the count and the end mark.
    for (; e->ProcPrototype != nullptr && count < 64; e++, count++) {
        // Entries past the eighteenth are not compared with the expected list, so a table that is
        // too long fails on its count instead of indexing further into that list.
        if (count < 18)
            CHECK_TEXT(e->ProcPrototype, cases::prototypes[count]);
        CHECK(e->ProcLocation != nullptr);
        CHECK(image.holds(reinterpret_cast<const void *>(e->ProcLocation)));
        std::string why;
        auto sig = zanbok::parse_prototype(e->ProcPrototype, why);
        // An entry whose prototype does not parse is left out of the map, so a later lookup of
        // that function fails as well. The parser's reason is printed as the detail.
        if (check::that(sig.has_value(), "the prototype parses", __FILE__, __LINE__, why))
            entries[sig->name] = e->ProcLocation;
    }
    CHECK_EQ(count, 18);
    CHECK(e->ProcPrototype == nullptr && e->ProcLocation == nullptr);
    // The map is keyed by name, so two entries with one name collapse into one. The count above
    // would still be 18 in that case, but the map would hold 17.
    CHECK_EQ(entries.size(), static_cast<std::size_t>(18));
    check::scope.clear();
    return entries;
}

// Each lookup is itself a check: a missing function adds a failure under its name and comes back
// as null, which callers must test before calling. As with proc, F is not verified against the
// function.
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
    for (const cases::Truncate &c : cases::truncate) {
        check::scope = "TRUNCATE(" + check::exact(c.number) + ", " + std::to_string(c.prec) + ")";
        double result = truncate(c.number, c.prec);
        // A NaN is accepted whatever its sign and payload. Other results are compared by bits, so
        // a 0.0 where -0.0 is expected fails.
        if (std::isnan(c.expected))
            CHECK(std::isnan(result));
        else
            CHECK_BITS(result, c.expected);
    }
    check::scope = "TRUNCATE past the double range";
    // Ten to the power 309 lies beyond the largest double, about 1.8e308. From that precision on
    // the expected answer is NaN, even for a number as small as 1.5.
    for (zint prec : {309, 400, 32767})
        CHECK(std::isnan(truncate(1.5, prec)));
    check::scope.clear();
}

void check_conversions(const std::map<std::string, FarProc> &dir)
{
    for (const cases::Conversion &c : cases::conversions) {
        check::scope = std::string(c.name) + "(" + check::exact(c.argument) + ")";
        if (auto f = entry<NumberFn>(dir, c.name))
            CHECK_BITS(f(c.argument), cut_decimal(c.expected));
    }
    for (const cases::ConversionOfZero &z : cases::conversions_of_zero) {
        check::scope = std::string(z.name) + "(-0.0)";
        if (auto f = entry<NumberFn>(dir, z.name)) {
            CHECK_BITS(f(-0.0), z.expected);
            // The comparison with 0 holds for -0.0 too, so where -0.0 must convert to -0.0, plain
            // 0.0 must still give 0.0. A nonzero expected value, such as 32, is wanted for both
            // zeros.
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
    // This compares addresses, not characters: a repeated call has to return the same pointer.
    CHECK(author() == author());

    for (const cases::Radix &c : cases::radix) {
        check::scope = "RADIX(" + std::to_string(c.in_val) + ", " + std::to_string(c.radix) + ")";
        CHECK_TEXT(radix(c.in_val, c.radix), c.expected);
    }

    check::scope = "result texts last until the same function runs again";
    // The pointers are kept while other functions run, and the texts are read afterwards. If RADIX
    // or AUTHOR shared a result buffer with LIST or TRUNCATE, one of the two checks below would
    // find the wrong text.
    const char *ff = radix(255, 16);
    const char *name = author();
    list();
    truncate(2.5, 1);
    CHECK_TEXT(ff, "ff");
    CHECK_TEXT(name, "K. Dorvane");
    check::scope.clear();
}

void check_median(const std::map<std::string, FarProc> &dir)
{
    auto median = entry<MedianFn>(dir, "MEDIAN");
    if (median == nullptr)
        return;
    qpw::record_journal(true);
    for (const cases::Median &c : cases::median()) {
        check::scope = std::string("MEDIAN: ") + c.what;
        // The handle comes from this Call, so the Call has to stay alive until median has
        // returned. A new one for each case keeps the ranges of different cases apart.
        qpw::Call call;
        RefHandle h = call.range(c.range);
        CHECK_BITS(median(h, c.order), c.expected);
        // The order of the host calls counts as well as the result. The handle is known only at
        // run time, so it is joined to the expected calls here.
        CHECK(qpw::journal() == cases::with_handle(c.calls, h));
    }
    qpw::record_journal(false);
    check::scope.clear();
}

void check_center(const std::map<std::string, FarProc> &dir)
{
    auto center = entry<CenterFn>(dir, "CENTER");
    if (center == nullptr)
        return;
    // The result is copied into a string before the Call goes out of scope, so callers hold text
    // that depends on neither the handles nor the module's buffer. center must not return null
    // here, since a string cannot be built from it.
    auto text_of = [&](const std::vector<qpw::OptArg> &args) {
        qpw::Call call;
        return std::string(center(call.args(args)));
    };
    for (const cases::Center &c : cases::center_texts()) {
        check::scope = std::string("CENTER: ") + c.what;
        CHECK(text_of(c.args) == c.expected);
    }
    qpw::record_journal(true);
    for (const cases::Center &c : cases::center_errors()) {
        check::scope = std::string("CENTER: ") + c.what;
        CHECK(text_of(c.args) == c.expected);
        // In an error case the text must not have been fetched at all. Reaching the right error
        // text after asking the host for the string would still fail.
        for (const std::string &op : host_calls())
            CHECK(op.find("GETOPTSTRING") == std::string::npos);
    }
    for (const cases::CenterCalls &c : cases::center_calls()) {
        check::scope = std::string("CENTER asks the host: ") + c.what;
        // The returned text is dropped on purpose, since these cases compare just the sequence of
        // host calls.
        text_of(c.args);
        CHECK(host_calls() == c.calls);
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
    // The descriptors form an array without a length, ended by one whose Name is 0. Addresses in
    // these tables are offsets from the image base, hence the additions throughout.
    for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         d->Name != 0; d++) {
        if (_stricmp(reinterpret_cast<const char *>(base + d->Name), dll) != 0)
            continue;
        // Two parallel arrays describe each import. The loader overwrites the FirstThunk array
        // with the resolved addresses, so the names can be read only through OriginalFirstThunk,
        // and both pointers must advance together.
        auto names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            // An import by ordinal keeps a number in this union instead of the offset of a name.
            // Following it as an offset would read an unrelated address.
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
    // Import slots may lie on a page that is read-only after loading, so the page is opened for
    // this one write and then given back its former protection. On failure the slot is left as it
    // was.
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
    // A refused request is counted too. With refuse = 2 the first call gets memory, the second
    // gets null, and allocations stands at 2. The count starts at 1, so a refuse of 0 matches no
    // call.
    if (++watch.allocations == watch.refuse)
        return nullptr;
    void *p = std::malloc(size);
    // Blocks beyond sixteen are still handed out but not recorded, so the leak check covers at
    // most sixteen blocks held at once.
    if (p != nullptr && watch.held_count < 16)
        watch.held[watch.held_count++] = p;
    return p;
}

void watched_free(void *p)
{
    for (int i = 0; i < watch.held_count; i++)
        if (watch.held[i] == p) {
            // The last entry moves into the gap, so removal is cheap and the order of held is not
            // kept. A pointer that was not recorded, null included, changes nothing here and still
            // goes to free.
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
    // The original addresses are kept so that every case can put them back. Both slots are
    // replaced as a pair: memory from the host's malloc must also go back through the host's free,
    // and the held count needs to see both sides.
    void *real_malloc = *malloc_slot;
    void *real_free = *free_slot;

    qpw::record_journal(true);
    for (const cases::CenterAllocation &c : cases::center_allocations()) {
        check::scope = std::string("CENTER's allocations: ") + c.what;
        qpw::Call call;
        OAHandle h = call.args(c.args);
        // The record is cleared before the slots are switched, so counts from the previous case
        // cannot leak in. refuse has to be set after the clearing, which would otherwise wipe it.
        watch = Watch{};
        watch.refuse = c.refuse;
        if (!CHECK(set_slot(malloc_slot, reinterpret_cast<void *>(&watched_malloc)) &&
                   set_slot(free_slot, reinterpret_cast<void *>(&watched_free))))
            break;
        // The text is copied while the slots are still redirected. The copy's own allocation is
        // not counted, because only calls made through the module's import table reach
        // watched_malloc.
        std::string text = center(h);
        set_slot(malloc_slot, real_malloc);
        set_slot(free_slot, real_free);
        CHECK(text == c.text);
        CHECK_EQ(watch.allocations, c.allocations);
        // Nothing may remain held, even when an allocation was refused halfway: whatever was
        // obtained before the refusal must have been freed.
        CHECK_EQ(watch.held_count, 0);
        bool fetched = false;
        for (const std::string &op : host_calls())
            fetched = fetched || op.rfind("GETOPTSTRING", 0) == 0;
        CHECK(fetched == c.fetched);
    }
    qpw::record_journal(false);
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
        // The code starts as a failure, and call_from_thread returns 0 for the right result. If
        // the wait times out, the exit code reads as STILL_ACTIVE, which is not 0, so that check
        // fails too.
        DWORD code = 1;
        CHECK(GetExitCodeThread(thread, &code) && code == 0);
        CloseHandle(thread);
    }
    CHECK_EQ(KernelStandInRecord().local_init_calls, 1u);

    check::scope = "a second LoadLibrary shares the first load";
    HMODULE again = LoadLibraryA(path.c_str());
    CHECK(again == module);
    CHECK_EQ(KernelStandInRecord().local_init_calls, 1u);
    // The second load only raised the module's reference count, and this call lowers it again.
    // Without it the FreeLibrary in run_module would not unload the module and WEP would not run
    // there.
    if (again != nullptr)
        FreeLibrary(again);
    CHECK_EQ(KernelStandInUnloadRecord().wep_calls, 0u);
    check::scope.clear();
}

// ---- the runs --------------------------------------------------------------

int run_module(const std::string &path)
{
    // The reset has to come before LoadLibrary, because LibEntry runs inside that call and its
    // kernel calls are counted from here.
    KernelStandInReset();
    HMODULE module = LoadLibraryA(path.c_str());
    if (!check::that(module != nullptr, "LoadLibrary", __FILE__, __LINE__,
                     path + ", error " + std::to_string(GetLastError())))
        return check::finish();

    check_exports(module);
    check_version_info(path);
    // The map holds raw addresses inside the module, so all checks that use it have to run before
    // FreeLibrary below.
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
    // The error code is fetched before any check, since a failing check prints and flushes, which
    // could replace it.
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
    // The counters were not reset between the two loads, so the failed attempt is still included:
    // two heap requests in all, but a single unlock, from the load that succeeded.
    CHECK_EQ(KernelStandInRecord().local_init_calls, 2u);
    CHECK_EQ(KernelStandInRecord().unlock_segment_calls, 1u);
    if (module != nullptr) {
        auto directory = proc<DirectoryProc>(GetProcAddress(module, "DLLFUNCTIONDIRECTORY"));
        CHECK(directory != nullptr && directory(0)[0].ProcPrototype != nullptr);
        // Windows also sends a process detach when the attach step fails, so WEP may have run
        // already for the refused load. Comparing with the count taken here measures this unload
        // alone.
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
    // The lines are strings owned by the host, with no pointers into the module, so it can be
    // freed before they are printed or compared.
    std::vector<std::string> lines = results::sweep(directory(0));
    FreeLibrary(module);
    if (!compare) {
        // No summary line is added here, so the saved output can be fed back as stdin to a later
        // run with "--results -".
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
    // Arguments are read from left to right and the last mode wins. "-" is accepted only directly
    // under --results, and --module as the last argument, with no folder after it, is reported as
    // unknown. A folder "old" selects old\ZANBOK.DLL below the program's folder.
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
            // Status 2 sets a wrong command line apart from failed checks, which give 1.
            return 2;
        }
    }
    if (mode == "--refuse-heap")
        return run_refused_heap(module);
    if (mode == "--results" || mode == "--compare")
        return run_results(module, mode == "--compare");
    return run_module(module);
}
