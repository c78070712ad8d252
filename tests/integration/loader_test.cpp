// The loader's own promises: a module is entered once and told to exit once,
// at its last unload; a file that is cut, malformed or built for another
// machine is refused with a message that says so, never with a crash. Loads of
// damaged files run in a child process, so a crash fails one case instead of
// ending the suite.
#include "loader/loader.h"
#include "record.h"
#include "scratch.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string zanbok_path = ZANBOK_MODULE_PATH;
const std::string lifecycle_path = LIFECYCLE_MODULE_PATH;

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override { *LifecycleRecordGet() = LifecycleRecord{0, 0, 0, 0, -1, 1}; }
    LifecycleRecord &record() { return *LifecycleRecordGet(); }
};

TEST_F(Lifecycle, EnteredOnceWithTheDeclaredHeapAndToldToExitOnce)
{
    zanbok::Module m(lifecycle_path);
    EXPECT_EQ(record().entries, 1);
    EXPECT_EQ(record().heap_size, 512) << "the heap size of the module's header note";
    EXPECT_EQ(record().weps, 0) << "WEP before the unload";
    EXPECT_EQ(m.unload(), 1);
    EXPECT_EQ(record().weps, 1);
    EXPECT_EQ(record().wep_parameter, 0);
    EXPECT_EQ(m.unload(), 1);
    EXPECT_EQ(record().weps, 1) << "a second unload calls nothing";
}

// Copies of the module with other header texts of the same length; they still
// write to the record library, which the process has loaded already.
TEST_F(Lifecycle, HeapSizesPast16BitsAreIgnored)
{
    Scratch scratch;
    const std::vector<char> whole = read_bytes(lifecycle_path);
    const std::string original("NAME=LIFE\0HEAPSIZE=512", 22);
    auto at = std::search(whole.begin(), whole.end(), original.begin(), original.end());
    ASSERT_NE(at, whole.end());
    struct Case {
        std::string text;
        int heap;
    } cases[] = {
        {std::string("NAME=LI\0HEAPSIZE=65535", 22), 65535},
        {std::string("NAME=LI\0HEAPSIZE=66048", 22), 0}, // 512 if cut to 16 bits
        {std::string("NAME=L\0HEAPSIZE=131584", 22), 0},
        {std::string("NAME=LIF\0HEAPSIZE=5x2", 22), 0},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(c.text.find('H')));
        SetUp();
        std::vector<char> bytes = whole;
        std::copy(c.text.begin(), c.text.end(), bytes.begin() + (at - whole.begin()));
        // A name of its own each time: a new file for the dynamic loader.
        zanbok::Module m(scratch.write("life" + std::to_string(round++) + ".so", bytes));
        EXPECT_EQ(record().entries, 1);
        EXPECT_EQ(record().heap_size, c.heap);
        EXPECT_EQ(m.header().heap_size, c.heap);
    }
}

TEST_F(Lifecycle, WepRunsAtTheLastUnloadOnly)
{
    struct Case {
        const char *what;
        std::vector<int> unload_order; // indexes of three opens of the module
    };
    const Case cases[] = {
        {"in the order opened", {0, 1, 2}},
        {"last opened first", {2, 1, 0}},
        {"middle first", {1, 0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<std::unique_ptr<zanbok::Module>> opens;
        for (int i = 0; i < 3; i++)
            opens.push_back(std::make_unique<zanbok::Module>(lifecycle_path));
        EXPECT_EQ(record().entries, 1) << "entered once for every user";
        for (std::size_t k = 0; k < c.unload_order.size(); k++) {
            opens[static_cast<std::size_t>(c.unload_order[k])]->unload();
            EXPECT_EQ(record().weps, k + 1 == c.unload_order.size() ? 1 : 0)
                << "after " << k + 1 << " unloads";
        }
    }
}

TEST_F(Lifecycle, DestroyingTheLastUserUnloads)
{
    {
        zanbok::Module first(lifecycle_path);
        {
            zanbok::Module second(lifecycle_path);
        }
        EXPECT_EQ(record().weps, 0);
    }
    EXPECT_EQ(record().weps, 1);
}

TEST_F(Lifecycle, UnloadReturnsWhatWepReturned)
{
    record().wep_result = 7;
    zanbok::Module m(lifecycle_path);
    EXPECT_EQ(m.unload(), 7);
}

TEST_F(Lifecycle, EachLoadAfterAFullUnloadIsEnteredAgain)
{
    for (int round = 1; round <= 3; round++) {
        zanbok::Module m(lifecycle_path);
        EXPECT_EQ(record().entries, round);
        m.unload();
        EXPECT_EQ(record().weps, round);
    }
}

// Also while the process holds the module open by itself, so that it stays
// mapped and dlopen gives the same handle to the next load.
TEST_F(Lifecycle, ARefusedEntryIsNeverToldToExit)
{
    for (bool held_open : {false, true}) {
        SCOPED_TRACE(held_open ? "held open between the loads" : "unmapped between the loads");
        SetUp();
        void *held = held_open ? dlopen(lifecycle_path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
        ASSERT_EQ(held != nullptr, held_open) << dlerror();
        record().refuse_entry = 1;
        EXPECT_THROW(zanbok::Module m(lifecycle_path), zanbok::ModuleError);
        EXPECT_EQ(record().entries, 1);
        EXPECT_EQ(record().weps, 0);

        record().refuse_entry = 0;
        zanbok::Module m(lifecycle_path);
        EXPECT_EQ(record().entries, 2) << "a refused load is no user: the next load enters again";
        m.unload();
        EXPECT_EQ(record().weps, 1);
        if (held)
            dlclose(held);
    }
}

// What loading `path` in a child process came to.
struct Outcome {
    int signal = 0;     // the signal that ended the child, or 0
    int status = 0;     // its exit status otherwise
    std::string result; // "loaded", or the ModuleError's message
};

Outcome load_in_child(const std::string &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            zanbok::Module m(path);
            text = "loaded";
        } catch (const zanbok::ModuleError &e) {
            text = e.what();
        }
        ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    close(fds[1]);
    Outcome o;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        o.result.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFSIGNALED(wstatus))
        o.signal = WTERMSIG(wstatus);
    else
        o.status = WEXITSTATUS(wstatus);
    return o;
}

// A copy of a module's bytes with one fault put in, and the text the load of
// that copy must report.
struct BytePatch {
    const char *what;
    std::function<void(std::vector<char> &)> patch;
    const char *message;
};

// Writes the patched copy as ZANBOK.so in the scratch folder; its path.
std::string write_patched(Scratch &scratch, const std::vector<char> &whole, const BytePatch &c)
{
    std::vector<char> bytes = whole;
    c.patch(bytes);
    return scratch.write("ZANBOK.so", bytes);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The ELF header and program headers of a module's bytes, to read and patch.
ElfW(Ehdr) header_of(const std::vector<char> &bytes)
{
    ElfW(Ehdr) h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

ElfW(Phdr) program_header(const std::vector<char> &bytes, std::size_t i)
{
    ElfW(Phdr) ph;
    std::memcpy(&ph, bytes.data() + header_of(bytes).e_phoff + i * sizeof ph, sizeof ph);
    return ph;
}

void set_program_header(std::vector<char> &bytes, std::size_t i, const ElfW(Phdr) & ph)
{
    std::memcpy(bytes.data() + header_of(bytes).e_phoff + i * sizeof ph, &ph, sizeof ph);
}

std::size_t index_of(const std::vector<char> &bytes, ElfW(Word) type)
{
    for (std::size_t i = 0; i < header_of(bytes).e_phnum; i++)
        if (program_header(bytes, i).p_type == type)
            return i;
    throw std::runtime_error("no program header of type " + std::to_string(type));
}

TEST(LoaderFile, CutModulesAreRefusedWithoutACrash)
{
    Scratch scratch;
    const std::vector<char> whole = read_bytes(zanbok_path);
    ASSERT_GT(whole.size(), 12000u);
    // Every byte up to here is mapped from the file: a cut before it is a
    // module whose segments reach past its end.
    uint64_t mapped_end = 0;
    for (std::size_t i = 0; i < header_of(whole).e_phnum; i++) {
        ElfW(Phdr) ph = program_header(whole, i);
        if (ph.p_type == PT_LOAD)
            mapped_end = std::max<uint64_t>(mapped_end, ph.p_offset + ph.p_filesz);
    }
    uint64_t table_end = header_of(whole).e_phoff + header_of(whole).e_phnum * sizeof(ElfW(Phdr));

    std::vector<std::size_t> lengths = {0, 1, 3, 4, 5, 18, 19, 20, 63, 64, 65};
    for (uint64_t n : {table_end - 1, table_end, table_end + 1, mapped_end - 1, mapped_end})
        lengths.push_back(n);
    for (std::size_t n = 800; n <= 12000; n += 61)
        lengths.push_back(n);
    for (std::size_t n = 12000; n < whole.size(); n += 2909)
        lengths.push_back(n);

    for (std::size_t n : lengths) {
        SCOPED_TRACE("cut to " + std::to_string(n) + " of " + std::to_string(whole.size()) +
                     " bytes");
        std::string path = scratch.write("ZANBOK.so", {whole.begin(), whole.begin() + n});
        Outcome o = load_in_child(path);
        ASSERT_EQ(o.signal, 0) << "the loader died with signal " << o.signal << " ("
                               << strsignal(o.signal) << ")";
        EXPECT_EQ(o.status, 0);
        if (n < 4) {
            EXPECT_TRUE(contains(o.result, "no ELF header")) << o.result;
        } else if (n < mapped_end) {
            EXPECT_TRUE(contains(o.result, "truncated:")) << o.result;
        }
        if (n < mapped_end) {
            EXPECT_TRUE(contains(o.result, path)) << o.result;
        }
    }
}

TEST(LoaderFile, NotesOutsideTheModuleAreRefused)
{
    Scratch scratch;
    const std::vector<char> whole = read_bytes(zanbok_path);
    const std::size_t note = index_of(whole, PT_NOTE);
    const ElfW(Phdr) original = program_header(whole, note);
    uint64_t loaded_end = 0; // the end of the file-backed part of the last segment
    for (std::size_t i = 0; i < header_of(whole).e_phnum; i++) {
        ElfW(Phdr) ph = program_header(whole, i);
        if (ph.p_type == PT_LOAD)
            loaded_end = std::max<uint64_t>(loaded_end, ph.p_vaddr + ph.p_filesz);
    }
    struct Case {
        const char *what;
        std::function<void(ElfW(Phdr) &)> patch;
        const char *message;
    };
    const Case cases[] = {
        {"at an unmapped address", [](ElfW(Phdr) & ph) { ph.p_vaddr = 0x7f0000000000; },
         "it lies outside the module's loaded segments"},
        {"reaching past the file's part of the last segment",
         [&](ElfW(Phdr) & ph) { ph.p_vaddr = loaded_end - ph.p_filesz / 2; },
         "it lies outside the module's loaded segments"},
        {"a huge size in memory", [](ElfW(Phdr) & ph) { ph.p_memsz = uint64_t{1} << 40; },
         "bytes in memory"},
        {"a huge size in the file",
         [](ElfW(Phdr) & ph) { ph.p_memsz = ph.p_filesz = uint64_t{1} << 40; },
         "note segment (program header"},
        {"an offset past the end", [](ElfW(Phdr) & ph) { ph.p_offset = uint64_t{1} << 50; },
         "truncated: its note segment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = whole;
        ElfW(Phdr) ph = original;
        c.patch(ph);
        set_program_header(bytes, note, ph);
        std::string path = scratch.write("ZANBOK.so", bytes);
        Outcome o = load_in_child(path);
        ASSERT_EQ(o.signal, 0) << strsignal(o.signal);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(contains(o.result, c.message)) << o.result;
    }
    // The module as built still loads through the same path.
    EXPECT_EQ(load_in_child(scratch.write("ZANBOK.so", whole)).result, "loaded");
}

// Where the byte at address `vaddr` of the mapped module sits in its file.
std::size_t file_offset(const std::vector<char> &bytes, uint64_t vaddr)
{
    for (std::size_t i = 0; i < header_of(bytes).e_phnum; i++) {
        ElfW(Phdr) ph = program_header(bytes, i);
        if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr < ph.p_vaddr + ph.p_filesz)
            return ph.p_offset + (vaddr - ph.p_vaddr);
    }
    throw std::runtime_error("address not in the file");
}

// The entries of the module's dynamic section, in the file.
std::vector<ElfW(Dyn) *> dynamic_entries(std::vector<char> &bytes)
{
    ElfW(Phdr) dynamic = program_header(bytes, index_of(bytes, PT_DYNAMIC));
    std::vector<ElfW(Dyn) *> entries;
    for (std::size_t i = 0; i < dynamic.p_filesz / sizeof(ElfW(Dyn)); i++)
        entries.push_back(reinterpret_cast<ElfW(Dyn) *>(
            bytes.data() + file_offset(bytes, dynamic.p_vaddr) + i * sizeof(ElfW(Dyn))));
    return entries;
}

uint64_t dynamic_value(std::vector<char> &bytes, ElfW(Sxword) tag)
{
    for (ElfW(Dyn) *d : dynamic_entries(bytes))
        if (d->d_tag == tag)
            return d->d_un.d_val;
    throw std::runtime_error("no dynamic entry " + std::to_string(tag));
}

void set_dynamic(std::vector<char> &bytes, ElfW(Sxword) tag, uint64_t value)
{
    for (ElfW(Dyn) *d : dynamic_entries(bytes))
        if (d->d_tag == tag) {
            d->d_un.d_val = value;
            return;
        }
    throw std::runtime_error("no dynamic entry " + std::to_string(tag));
}

// Each of these made the system's dynamic loader crash (or stop on an
// assertion) inside dlopen; the loader refuses them first.
TEST(LoaderFile, MalformedDynamicSectionsAreRefused)
{
    Scratch scratch;
    const std::vector<char> whole = read_bytes(zanbok_path);
    constexpr uint64_t nowhere = 0x7f0000000000;
    const BytePatch cases[] = {
        {"string table outside", [&](auto &b) { set_dynamic(b, DT_STRTAB, nowhere); },
         "its string table (DT_STRTAB) lies outside the module's loaded segments"},
        {"symbol table outside", [&](auto &b) { set_dynamic(b, DT_SYMTAB, nowhere); },
         "its symbol table (DT_SYMTAB) lies outside"},
        {"hash table outside", [&](auto &b) { set_dynamic(b, DT_GNU_HASH, nowhere); },
         "its hash table (DT_GNU_HASH) lies outside"},
        {"relocations outside", [&](auto &b) { set_dynamic(b, DT_RELA, nowhere); },
         "its relocations (DT_RELA) lie outside"},
        {"relocations of 2^40 bytes",
         [&](auto &b) { set_dynamic(b, DT_RELASZ, uint64_t{1} << 40); },
         "its relocations (DT_RELA) lie outside"},
        {"a relocation that writes outside the module",
         [&](auto &b) {
             ElfW(Rela) *r = reinterpret_cast<ElfW(Rela) *>(
                 b.data() + file_offset(b, dynamic_value(b, DT_RELA)));
             r->r_offset = nowhere;
         },
         "relocation 1 of DT_RELA writes outside the module's segments"},
        {"a needed library's name past the string table",
         [&](auto &b) { set_dynamic(b, DT_NEEDED, uint64_t{1} << 20); },
         "the name of DT_NEEDED lies past its string table"},
        {"a symbol's name past the string table",
         [&](auto &b) {
             ElfW(Sym) *symbols = reinterpret_cast<ElfW(Sym) *>(
                 b.data() + file_offset(b, dynamic_value(b, DT_SYMTAB)));
             symbols[1].st_name = 1 << 20;
         },
         "the name of symbol 1 lies past its string table"},
        {"a string table that does not end with a null byte",
         [&](auto &b) {
             b[file_offset(b, dynamic_value(b, DT_STRTAB) + dynamic_value(b, DT_STRSZ) - 1)] = 'x';
         },
         "its string table (DT_STRTAB) does not end with a null byte"},
        {"a needed library's name just past the string table",
         [&](auto &b) { set_dynamic(b, DT_NEEDED, dynamic_value(b, DT_STRSZ)); },
         "the name of DT_NEEDED lies past its string table"},
        {"a symbol's name just past the string table",
         [&](auto &b) {
             ElfW(Sym) *symbols = reinterpret_cast<ElfW(Sym) *>(
                 b.data() + file_offset(b, dynamic_value(b, DT_SYMTAB)));
             symbols[1].st_name = static_cast<ElfW(Word)>(dynamic_value(b, DT_STRSZ));
         },
         "the name of symbol 1 lies past its string table"},
        {"a hash table whose filter is not a power of two words",
         [&](auto &b) {
             uint32_t *head = reinterpret_cast<uint32_t *>(
                 b.data() + file_offset(b, dynamic_value(b, DT_GNU_HASH)));
             head[2] = 3;
         },
         "filter words"},
        {"a symbol's version one past those the version tables hold",
         [&](auto &b) {
             // The highest version the module needs, its first symbol's given the next.
             ElfW(Half) *versions = reinterpret_cast<ElfW(Half) *>(
                 b.data() + file_offset(b, dynamic_value(b, DT_VERSYM)));
             ElfW(Half) highest = 0;
             for (uint64_t at = dynamic_value(b, DT_VERNEED);;) {
                 auto *need = reinterpret_cast<ElfW(Verneed) *>(b.data() + file_offset(b, at));
                 for (uint64_t aux_at = at + need->vn_aux;;) {
                     auto *aux =
                         reinterpret_cast<ElfW(Vernaux) *>(b.data() + file_offset(b, aux_at));
                     highest = std::max<ElfW(Half)>(highest, aux->vna_other & 0x7fff);
                     if (aux->vna_next == 0)
                         break;
                     aux_at += aux->vna_next;
                 }
                 if (need->vn_next == 0)
                     break;
                 at += need->vn_next;
             }
             versions[1] = static_cast<ElfW(Half)>(highest + 1);
         },
         ", which no version table defines"},
        {"no DT_NULL at its end",
         [&](auto &b) {
             for (ElfW(Dyn) *d : dynamic_entries(b))
                 if (d->d_tag == DT_NULL)
                     d->d_tag = DT_DEBUG;
         },
         "no DT_NULL entry ends it"},
        {"a second loadable segment over the first",
         [&](auto &b) {
             ElfW(Phdr) second = program_header(b, 1);
             second.p_vaddr = program_header(b, 0).p_vaddr;
             set_program_header(b, 1, second);
         },
         "loadable segment (program header 2): it overlaps the one before it"},
    };
    for (const BytePatch &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write_patched(scratch, whole, c);
        Outcome o = load_in_child(path);
        EXPECT_EQ(o.signal, 0) << strsignal(o.signal);
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(contains(o.result, "module '" + path + "': malformed")) << o.result;
        EXPECT_TRUE(contains(o.result, c.message)) << o.result;
    }
    // Every other module of the build still loads through the same checks.
    EXPECT_EQ(load_in_child(scratch.write("ZANBOK.so", whole)).result, "loaded");
    EXPECT_EQ(load_in_child(lifecycle_path).result, "loaded");
    EXPECT_EQ(load_in_child(KERNEL_MODULE_PATH).result.find("malformed"), std::string::npos);
}

TEST(LoaderFile, ModulesForAnotherMachineSayWhatTheyAre)
{
    Scratch scratch;
    const std::vector<char> whole = read_bytes(zanbok_path);
    auto set16 = [](std::vector<char> &b, std::size_t at, unsigned v, bool big) {
        b[at + (big ? 1 : 0)] = static_cast<char>(v & 0xFF);
        b[at + (big ? 0 : 1)] = static_cast<char>(v >> 8);
    };
    const BytePatch cases[] = {
        {"aarch64", [&](std::vector<char> &b) { set16(b, 18, EM_AARCH64, false); },
         "built for AArch64, 64-bit, little-endian; this host loads"},
        {"big-endian",
         [&](std::vector<char> &b) {
             b[EI_DATA] = ELFDATA2MSB;
             set16(b, 18, EM_PPC64, true);
         },
         "built for PowerPC64, 64-bit, big-endian"},
        {"32-bit",
         [&](std::vector<char> &b) {
             b[EI_CLASS] = ELFCLASS32;
             set16(b, 18, EM_386, false);
         },
         "built for i386, 32-bit, little-endian"},
        {"32-bit ARM",
         [&](std::vector<char> &b) {
             b[EI_CLASS] = ELFCLASS32;
             set16(b, 18, EM_ARM, false);
         },
         "built for ARM, 32-bit"},
        {"an unknown machine", [&](std::vector<char> &b) { set16(b, 18, 0x7777, false); },
         "built for machine number 30583"},
        {"Windows",
         [](std::vector<char> &b) {
             b.assign(512, 0);
             b[0] = 'M', b[1] = 'Z';
         },
         "is a Windows (PE) module, not an ELF shared object"},
        {"object file", [&](std::vector<char> &b) { set16(b, 16, ET_REL, false); },
         "is an object file, not a shared object"},
        {"executable", [&](std::vector<char> &b) { set16(b, 16, ET_EXEC, false); },
         "is an executable, not a shared object"},
        {"program headers of another size", [&](std::vector<char> &b) { set16(b, 54, 32, false); },
         "malformed ELF header"},
        {"no program headers", [&](std::vector<char> &b) { set16(b, 56, 0, false); },
         "malformed ELF header: 0 program headers"},
    };
    for (const BytePatch &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = load_in_child(write_patched(scratch, whole, c));
        ASSERT_EQ(o.signal, 0) << strsignal(o.signal);
        EXPECT_TRUE(contains(o.result, c.message)) << o.result;
        EXPECT_FALSE(contains(o.result, "No such file")) << o.result;
    }
}

TEST(LoaderFile, OtherKindsOfFileAreNotModules)
{
    Scratch scratch;
    std::string text_file = scratch.write("not-a-module.so", {'t', 'e', 'x', 't', '\n'});
    std::string fifo = scratch.path("fifo.so");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {text_file, "not a loadable shared object: no ELF header (the file has 5 bytes)"},
        {fifo, "not a regular file"}, // and no wait for a writer
        {scratch.dir().string(), "not a regular file"},
        {scratch.path("missing.so"), "cannot open: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Outcome o = load_in_child(c.path);
        EXPECT_EQ(o.signal, 0);
        EXPECT_TRUE(contains(o.result, c.message)) << o.result;
    }
}

} // namespace
