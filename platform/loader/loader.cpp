// Loads a module: dlopen, find the start address and the header note in the
// module's program headers, enter the start address, and resolve the exports.
#include "loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string_view>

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

Image find_image(void *handle)
{
    struct link_map *map = nullptr;
    Image image;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return image;
    struct Search {
        ElfW(Addr) base;
        Image *found;
    } search{map->l_addr, &image};
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_addr != s->base || info->dlpi_phnum == 0)
                return 0;
            *s->found = {info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum};
            return 1;
        },
        &search);
    return image;
}

// The start address from the ELF header, which the first loadable segment maps;
// null when the module has none or it does not lie in an executable segment.
LoadEntryProc find_entry(const Image &image)
{
    const ElfW(Ehdr) *ehdr = nullptr;
    for (ElfW(Half) i = 0; i < image.phnum; i++)
        if (image.phdr[i].p_type == PT_LOAD && image.phdr[i].p_offset == 0)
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
        if (ph.p_type != PT_NOTE)
            continue;
        const char *p = reinterpret_cast<const char *>(image.base + ph.p_vaddr);
        size_t left = ph.p_memsz;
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

std::string load_path(const std::string &path)
{
    return path.find('/') == std::string::npos ? "./" + path : path;
}

} // namespace

bool is_code_address(const void *address)
{
    struct Search {
        ElfW(Addr) address;
        bool found;
    } search{reinterpret_cast<ElfW(Addr)>(address), false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && s->address >= start &&
                    s->address < start + ph.p_memsz) {
                    s->found = true;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

Module::Module(const std::string &path) : path_(path)
{
    struct stat st {};
    if (path.empty())
        fail(path, "no module path given");
    if (stat(path.c_str(), &st) != 0)
        fail(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        fail(path, "not a regular file");

    dlerror();
    handle_ = dlopen(load_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        fail(path, std::string("not a loadable shared object: ") + (why ? why : "unknown error"));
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
