// Loads a module: check its ELF header, program headers and dynamic section
// against the file,
// dlopen, find the start address and the header note in the module's program
// headers, enter the start address, and resolve the exports.
#include "loader/loader.h"
#include "dynamic_check.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

namespace zanbok {
namespace {

// Values handed to the load entry; the module does not use them.
constexpr uint16_t instance_handle = 1;
constexpr uint16_t data_segment = 1;

// A module is entered once however many times it is opened, and told to exit
// (WEP) when the last user closes it: its data exists once for all of them.
std::map<void *, unsigned> &users()
{
    // Never destroyed: a host may hold a module in a static object of its own
    // that was made before this one and so is destroyed after it.
    static auto *counts = new std::map<void *, unsigned>;
    return *counts;
}

struct Image {
    ElfW(Addr) base = 0;
    const ElfW(Phdr) *phdr = nullptr;
    ElfW(Half) phnum = 0;
};

[[noreturn]] void fail(const std::string &path, const std::string &what)
{
    throw ModuleError("module '" + path + "': " + what);
}

// The machine this loader runs on, as an ELF header names it.
#if defined(__x86_64__)
constexpr ElfW(Half) native_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) native_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr ElfW(Half) native_machine = EM_386;
#elif defined(__arm__)
constexpr ElfW(Half) native_machine = EM_ARM;
#elif defined(__riscv)
constexpr ElfW(Half) native_machine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr ElfW(Half) native_machine = EM_PPC64;
#elif defined(__s390x__)
constexpr ElfW(Half) native_machine = EM_S390;
#else
#error "unknown machine: add its ELF machine number"
#endif
constexpr unsigned char native_class = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char native_data =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// The largest header note read; the module's own is about a hundred bytes.
constexpr size_t max_note_segment = 64 * 1024;

std::string machine_name(unsigned machine)
{
    static const std::pair<unsigned, const char *> names[] = {
        {EM_386, "i386"},         {EM_X86_64, "x86-64"}, {EM_AARCH64, "AArch64"},
        {EM_ARM, "ARM"},          {EM_RISCV, "RISC-V"},  {EM_PPC, "PowerPC"},
        {EM_PPC64, "PowerPC64"},  {EM_S390, "S/390"},    {EM_MIPS, "MIPS"},
        {EM_SPARCV9, "SPARC V9"}, {258, "LoongArch"},    {EM_IA_64, "IA-64"},
    };
    for (const auto &[number, name] : names)
        if (number == machine)
            return name;
    return "machine number " + std::to_string(machine);
}

std::string describe(unsigned machine, unsigned char elf_class, unsigned char data)
{
    std::string text = machine_name(machine);
    text += elf_class == ELFCLASS64 ? ", 64-bit" : elf_class == ELFCLASS32 ? ", 32-bit" : "";
    text += data == ELFDATA2MSB ? ", big-endian" : data == ELFDATA2LSB ? ", little-endian" : "";
    return text;
}

const char *segment_name(ElfW(Word) type)
{
    switch (type) {
    case PT_LOAD:
        return "loadable segment";
    case PT_DYNAMIC:
        return "dynamic section";
    case PT_NOTE:
        return "note segment";
    case PT_INTERP:
        return "interpreter name";
    case PT_TLS:
        return "thread-local data";
    case PT_GNU_PROPERTY:
        return "property note";
    case PT_GNU_EH_FRAME:
        return "unwind table";
    default:
        return "segment";
    }
}

// True when [vaddr, vaddr + size) lies in the file-backed part of one
// loadable segment, so that reading it once the module is mapped is safe.
bool in_loaded_part(const ElfW(Phdr) * phdr, size_t phnum, ElfW(Addr) vaddr, uint64_t size)
{
    for (size_t i = 0; i < phnum; i++) {
        const ElfW(Phdr) &load = phdr[i];
        if (load.p_type == PT_LOAD && (load.p_flags & PF_R) && vaddr >= load.p_vaddr &&
            vaddr - load.p_vaddr <= load.p_filesz && size <= load.p_filesz - (vaddr - load.p_vaddr))
            return true;
    }
    return false;
}

// Refuses, before dlopen maps anything, a file that is not a shared object for
// this machine or whose header and segments do not fit in it: the loader maps
// segments past the end of a cut file and dies with SIGBUS on the first touch.
void check_file(const std::string &path)
{
    struct File {
        int fd;
        ~File()
        {
            if (fd >= 0)
                close(fd);
        }
    } file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)}; // a FIFO must not block
    if (file.fd < 0)
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(file.fd, &st) != 0)
        fail(path, std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        fail(path, "not a regular file");
    uint64_t size = static_cast<uint64_t>(st.st_size);

    ElfW(Ehdr) ehdr{};
    ssize_t got = pread(file.fd, &ehdr, sizeof ehdr, 0);
    if (got < 0)
        fail(path, std::string("cannot read: ") + std::strerror(errno));
    const unsigned char *id = ehdr.e_ident;
    if (got < SELFMAG || std::memcmp(id, ELFMAG, SELFMAG) != 0) {
        if (got >= 2 && id[0] == 'M' && id[1] == 'Z')
            fail(path, "is a Windows (PE) module, not an ELF shared object");
        fail(path, "not a loadable shared object: no ELF header (the file has " +
                       std::to_string(size) + " bytes)");
    }
    if (got >= 20 && (id[EI_CLASS] != native_class || id[EI_DATA] != native_data ||
                      ehdr.e_machine != native_machine)) {
        // e_machine sits at byte 18 in both classes, in the file's byte order.
        unsigned machine = id[EI_DATA] == ELFDATA2MSB ? unsigned{id[18]} << 8 | id[19]
                                                      : unsigned{id[19]} << 8 | id[18];
        fail(path, "built for " + describe(machine, id[EI_CLASS], id[EI_DATA]) +
                       "; this host loads " + describe(native_machine, native_class, native_data) +
                       " modules");
    }
    if (got < static_cast<ssize_t>(sizeof ehdr))
        fail(path, "truncated: the file has " + std::to_string(size) +
                       " bytes, fewer than its ELF header");
    if (ehdr.e_type != ET_DYN)
        fail(path, ehdr.e_type == ET_EXEC ? "is an executable, not a shared object"
                   : ehdr.e_type == ET_REL
                       ? "is an object file, not a shared object"
                       : "not a shared object (ELF type " + std::to_string(ehdr.e_type) + ")");
    if (ehdr.e_phentsize != sizeof(ElfW(Phdr)) || ehdr.e_phnum == 0 || ehdr.e_phnum == PN_XNUM)
        fail(path, "malformed ELF header: " + std::to_string(ehdr.e_phnum) +
                       " program headers of " + std::to_string(ehdr.e_phentsize) + " bytes");
    uint64_t table_size = uint64_t{ehdr.e_phnum} * sizeof(ElfW(Phdr));
    if (ehdr.e_phoff > size || table_size > size - ehdr.e_phoff)
        fail(path, "truncated: its program headers end at byte " +
                       std::to_string(ehdr.e_phoff + table_size) + " but the file has " +
                       std::to_string(size) + " bytes");
    std::vector<ElfW(Phdr)> phdr(ehdr.e_phnum);
    got = pread(file.fd, phdr.data(), table_size, static_cast<off_t>(ehdr.e_phoff));
    if (got != static_cast<ssize_t>(table_size))
        fail(path, std::string("cannot read its program headers: ") +
                       (got < 0 ? std::strerror(errno) : "short read"));

    uint64_t loaded_end = 0; // where the loadable segments so far end in memory
    for (size_t i = 0; i < phdr.size(); i++) {
        const ElfW(Phdr) &ph = phdr[i];
        std::string which = std::string(segment_name(ph.p_type)) + " (program header " +
                            std::to_string(i + 1) + ")";
        if (ph.p_filesz > size || ph.p_offset > size - ph.p_filesz)
            fail(path, "truncated: its " + which + " ends at byte " +
                           std::to_string(ph.p_offset + ph.p_filesz) + " but the file has " +
                           std::to_string(size) + " bytes");
        if (ph.p_type == PT_LOAD && ph.p_filesz > ph.p_memsz)
            fail(path, "malformed " + which + ": more bytes in the file than in memory");
        // The dynamic loader maps them in order and stops on an assertion
        // when one lies over another.
        if (ph.p_type == PT_LOAD) {
            if (ph.p_vaddr < loaded_end || ph.p_memsz > UINT64_MAX - ph.p_vaddr)
                fail(path, "malformed " + which + ": it overlaps the one before it");
            loaded_end = ph.p_vaddr + ph.p_memsz;
        }
        bool read_in_place = ph.p_type == PT_DYNAMIC || ph.p_type == PT_NOTE ||
                             ph.p_type == PT_INTERP || ph.p_type == PT_TLS ||
                             ph.p_type == PT_GNU_PROPERTY || ph.p_type == PT_GNU_EH_FRAME;
        if (read_in_place && ph.p_filesz > 0 &&
            !in_loaded_part(phdr.data(), phdr.size(), ph.p_vaddr, ph.p_filesz))
            fail(path, "malformed " + which + ": it lies outside the module's loaded segments");
        if (ph.p_type == PT_NOTE && (ph.p_memsz != ph.p_filesz || ph.p_filesz > max_note_segment))
            fail(path, "malformed " + which + ": " + std::to_string(ph.p_memsz) +
                           " bytes in memory, " + std::to_string(ph.p_filesz) +
                           " in the file (at most " + std::to_string(max_note_segment) + ")");
    }
    std::string problem = dynamic_section_problem(file.fd, phdr);
    if (!problem.empty())
        fail(path, problem);
}

// The program headers of the object a handle opened (glibc's handles are
// its link maps). Asked of the dynamic linker, not of dl_iterate_phdr, which
// sees only the link-map namespace of its caller, not a copy's.
Image find_image(void *handle)
{
    struct link_map *map = nullptr;
    const ElfW(Phdr) *phdr = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    int count = dlinfo(handle, RTLD_DI_PHDR, &phdr);
    if (count <= 0 || phdr == nullptr)
        return {};
    return {map->l_addr, phdr, static_cast<ElfW(Half)>(count)};
}

// The object that holds `address`, in any namespace.
Image image_holding(const void *address)
{
    Dl_info info{};
    struct link_map *map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return {};
    return find_image(map);
}

// The start address from the ELF header, which the first loadable segment maps;
// null when the module has none or it does not lie in an executable segment.
LoadEntryProc find_entry(const Image &image)
{
    const ElfW(Ehdr) *ehdr = nullptr;
    for (ElfW(Half) i = 0; i < image.phnum; i++)
        if (image.phdr[i].p_type == PT_LOAD && image.phdr[i].p_offset == 0 &&
            image.phdr[i].p_filesz >= sizeof(ElfW(Ehdr)))
            ehdr = reinterpret_cast<const ElfW(Ehdr) *>(image.base + image.phdr[i].p_vaddr);
    if (ehdr == nullptr || std::memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 || ehdr->e_entry == 0)
        return nullptr;
    const void *entry = reinterpret_cast<const void *>(image.base + ehdr->e_entry);
    return is_code_address(entry) ? reinterpret_cast<LoadEntryProc>(image.base + ehdr->e_entry)
                                  : nullptr;
}

void read_header_texts(std::string_view desc, ModuleHeader &header)
{
    header.declared = true;
    while (!desc.empty()) {
        std::string_view item = desc.substr(0, desc.find('\0'));
        desc.remove_prefix(std::min(desc.size(), item.size() + 1));
        auto eq = item.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "NAME")
            header.name = value;
        else if (key == "DESCRIPTION")
            header.description = value;
        else if (key == "EXPVER")
            header.expected_version = value;
        else if (key == "HEAPSIZE") {
            unsigned long n = 0;
            bool digits = !value.empty() && value.size() <= 5;
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9';
                n = n * 10 + static_cast<unsigned>(c - '0');
            }
            if (digits && n <= 0xFFFF)
                header.heap_size = static_cast<uint16_t>(n);
        }
    }
}

ModuleHeader find_header(const Image &image)
{
    ModuleHeader header;
    constexpr std::string_view owner{ZANBOK_NOTE_NAME, sizeof ZANBOK_NOTE_NAME};
    for (ElfW(Half) i = 0; i < image.phnum; i++) {
        const ElfW(Phdr) &ph = image.phdr[i];
        // Only the file-backed bytes of a mapped segment are read, and no more
        // than the bound; the file was checked, this holds if it changed since.
        if (ph.p_type != PT_NOTE || ph.p_filesz > max_note_segment ||
            !in_loaded_part(image.phdr, image.phnum, ph.p_vaddr, ph.p_filesz))
            continue;
        const char *p = reinterpret_cast<const char *>(image.base + ph.p_vaddr);
        size_t left = ph.p_filesz;
        while (left >= sizeof(ElfW(Nhdr))) {
            ElfW(Nhdr) note;
            std::memcpy(&note, p, sizeof note);
            size_t name_size = (note.n_namesz + 3) & ~size_t{3};
            size_t desc_size = (note.n_descsz + 3) & ~size_t{3};
            if (name_size + desc_size > left - sizeof note)
                break;
            std::string_view name{p + sizeof note, note.n_namesz};
            if (note.n_type == ZANBOK_NOTE_TYPE && name == owner)
                read_header_texts({p + sizeof note + name_size, note.n_descsz}, header);
            p += sizeof note + name_size + desc_size;
            left -= sizeof note + name_size + desc_size;
        }
    }
    return header;
}

// True when `address` lies in the object that `handle` opened, not in one of
// its dependencies.
bool defined_in(void *handle, const void *address)
{
    struct link_map *map = nullptr;
    Dl_info info{};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || dladdr(address, &info) == 0)
        return false;
    return reinterpret_cast<ElfW(Addr)>(info.dli_fbase) == map->l_addr ||
           std::string_view(info.dli_fname ? info.dli_fname : "") == map->l_name;
}

// A sanitizer's runtime refuses to be loaded a second time, which a copy of
// a module in a namespace of its own would do.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool built_with_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool built_with_sanitizer = true;
#else
constexpr bool built_with_sanitizer = false;
#endif
#else
constexpr bool built_with_sanitizer = false;
#endif

std::string load_path(const std::string &path)
{
    return path.find('/') == std::string::npos ? "./" + path : path;
}

} // namespace

std::string module_beside(const void *address)
{
    Dl_info info{};
    link_map *map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr)
        return zanbok_module_name;
    // A library is named by the path it was loaded from; the program itself
    // has no name there, and the system names it wherever it is.
    std::filesystem::path file = map->l_name;
    std::error_code ec;
    if (file.empty())
        file = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    return (folder / zanbok_module_name).string();
}

bool is_code_address(const void *address)
{
    const Image image = image_holding(address);
    const auto at = reinterpret_cast<ElfW(Addr)>(address);
    for (ElfW(Half) i = 0; i < image.phnum; i++) {
        const ElfW(Phdr) &ph = image.phdr[i];
        ElfW(Addr) start = image.base + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && at >= start && at - start < ph.p_memsz)
            return true;
    }
    return false;
}

std::vector<std::pair<const char *, const char *>> readable_segments(const void *address)
{
    const Image image = image_holding(address);
    const auto at = reinterpret_cast<ElfW(Addr)>(address);
    std::vector<std::pair<const char *, const char *>> found;
    bool holds = false;
    for (ElfW(Half) i = 0; i < image.phnum; i++) {
        const ElfW(Phdr) &ph = image.phdr[i];
        ElfW(Addr) start = image.base + ph.p_vaddr;
        if (ph.p_type != PT_LOAD)
            continue;
        holds = holds || (at >= start && at - start < ph.p_memsz);
        if (ph.p_flags & PF_R) {
            auto *begin = reinterpret_cast<const char *>(start);
            found.emplace_back(begin, begin + ph.p_memsz);
        }
    }
    if (!holds)
        found.clear();
    return found;
}

Module::Module(const std::string &path, LinkMap where) : path_(path)
{
    if (path.empty())
        fail(path, "no module path given");
    if (where == LinkMap::Own && built_with_sanitizer)
        fail(path, "a copy of its own cannot be loaded in a process built with a sanitizer, "
                   "whose runtime would be loaded a second time");
    check_file(path);

    dlerror();
    handle_ = where == LinkMap::Own
                  ? dlmopen(LM_ID_NEWLM, load_path(path).c_str(), RTLD_NOW | RTLD_LOCAL)
                  : dlopen(load_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        fail(path, std::string(where == LinkMap::Own ? "no copy of its own can be loaded: "
                                                     : "not a loadable shared object: ") +
                       (why ? why : "unknown error"));
    }

    void *dir = dlsym(handle_, ZANBOK_DIRECTORY_SYMBOL);
    const char *problem = nullptr;
    if (dir == nullptr || !defined_in(handle_, dir))
        problem = "offers no " ZANBOK_DIRECTORY_SYMBOL " entry";
    else if (!is_code_address(dir))
        problem = ZANBOK_DIRECTORY_SYMBOL " is not a function";
    void *wep = dlsym(handle_, ZANBOK_WEP_SYMBOL);
    if (wep != nullptr && defined_in(handle_, wep) && !is_code_address(wep))
        problem = ZANBOK_WEP_SYMBOL " is not a function";
    if (problem != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
        fail(path, problem);
    }
    directory_ = reinterpret_cast<DirectoryProc>(dir);
    if (wep != nullptr && defined_in(handle_, wep))
        wep_ = reinterpret_cast<WepProc>(wep);

    Image image = find_image(handle_);
    header_ = find_header(image);
    entry_ = find_entry(image);
    if (users()[handle_]++ > 0)
        return; // already entered for an earlier user
    if (entry_ != nullptr) {
        char command_line[] = "";
        if (entry_(instance_handle, data_segment, header_.heap_size, command_line) == 0) {
            users().erase(handle_);
            dlclose(handle_);
            handle_ = nullptr;
            fail(path, "its load entry failed (returned 0), so the module was not loaded");
        }
    }
}

Module::~Module() { unload(); }

void *Module::symbol(const char *name) const
{
    return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

zint Module::unload()
{
    if (handle_ == nullptr)
        return 1;
    zint result = 1;
    if (--users()[handle_] == 0) {
        users().erase(handle_);
        if (wep_ != nullptr)
            result = wep_(0);
    }
    dlclose(handle_);
    handle_ = nullptr;
    return result;
}

} // namespace zanbok
