// The check of a module's dynamic section before dlopen. The system's dynamic
// loader follows the section's addresses and sizes without a check, so a
// string table, symbol table, hash table, version table or relocation that
// lies outside the module crashes it. Each is read here from the file, at the
// place the module's loaded segments would map it, and checked.
#include "dynamic_check.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace zanbok {
namespace {

using Addr = ElfW(Addr);

// A fault found; caught at the top and turned into the text returned.
struct Problem {
    std::string what;
};

// The module's bytes as its loaded segments would place them, read from the
// file by address.
class Image {
public:
    Image(int fd, const std::vector<ElfW(Phdr)> &phdr) : fd_(fd), phdr_(phdr) {}

    // The loadable segment whose file-backed part holds all of [vaddr,
    // vaddr + size), or null.
    const ElfW(Phdr) *file_part(Addr vaddr, uint64_t size) const
    {
        for (const ElfW(Phdr) &ph : phdr_)
            if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr - ph.p_vaddr <= ph.p_filesz &&
                size <= ph.p_filesz - (vaddr - ph.p_vaddr))
                return &ph;
        return nullptr;
    }

    // True when all of [vaddr, vaddr + size) is memory of one loadable
    // segment (its zero-filled part too), executable if `code`.
    bool mapped(Addr vaddr, uint64_t size, bool code = false) const
    {
        for (const ElfW(Phdr) &ph : phdr_)
            if (ph.p_type == PT_LOAD && (!code || (ph.p_flags & PF_X)) && vaddr >= ph.p_vaddr &&
                vaddr - ph.p_vaddr <= ph.p_memsz && size <= ph.p_memsz - (vaddr - ph.p_vaddr))
                return true;
        return false;
    }

    // `count` items at `vaddr`; false when they are not all in the file.
    template <class T> bool read(Addr vaddr, uint64_t count, std::vector<T> &out) const
    {
        if (count > UINT64_MAX / sizeof(T))
            return false;
        const ElfW(Phdr) *ph = file_part(vaddr, count * sizeof(T));
        if (ph == nullptr)
            return false;
        out.resize(count);
        auto bytes = static_cast<size_t>(count * sizeof(T));
        off_t at = static_cast<off_t>(ph->p_offset + (vaddr - ph->p_vaddr));
        return bytes == 0 || pread(fd_, out.data(), bytes, at) == static_cast<ssize_t>(bytes);
    }

    template <class T> bool read(Addr vaddr, T &out) const
    {
        std::vector<T> one;
        if (!read(vaddr, 1, one))
            return false;
        out = one[0];
        return true;
    }

private:
    int fd_;
    const std::vector<ElfW(Phdr)> &phdr_;
};

[[noreturn]] void problem(const std::string &what) { throw Problem{what}; }

// The entries up to DT_NULL, the last of each tag as the dynamic loader
// keeps it, and the offsets into the string table that name things.
struct Dynamic {
    std::map<ElfW(Sxword), uint64_t> last;
    std::vector<std::pair<const char *, uint64_t>> names;

    bool has(ElfW(Sxword) tag) const { return last.count(tag) != 0; }
    uint64_t operator[](ElfW(Sxword) tag) const
    {
        auto it = last.find(tag);
        return it == last.end() ? 0 : it->second;
    }
};

Dynamic read_dynamic(const Image &image, const ElfW(Phdr) & ph)
{
    std::vector<ElfW(Dyn)> entries;
    if (!image.read(ph.p_vaddr, ph.p_filesz / sizeof(ElfW(Dyn)), entries))
        problem("it lies outside the module's loaded segments");
    Dynamic d;
    for (const ElfW(Dyn) &e : entries) {
        if (e.d_tag == DT_NULL)
            return d;
        d.last[e.d_tag] = e.d_un.d_val;
        static const std::pair<ElfW(Sxword), const char *> named[] = {
            {DT_NEEDED, "DT_NEEDED"},   {DT_SONAME, "DT_SONAME"},       {DT_RPATH, "DT_RPATH"},
            {DT_RUNPATH, "DT_RUNPATH"}, {DT_AUXILIARY, "DT_AUXILIARY"}, {DT_FILTER, "DT_FILTER"},
        };
        for (const auto &[tag, name] : named)
            if (e.d_tag == tag)
                d.names.emplace_back(name, e.d_un.d_val);
    }
    problem("no DT_NULL entry ends it");
}

// A table given by its address and size in bytes must be in the file.
struct SizedTable {
    ElfW(Sxword) tag, size_tag;
    const char *what, *tag_name;
};
constexpr SizedTable sized_tables[] = {
    {DT_STRTAB, DT_STRSZ, "string table", "DT_STRTAB"},
    {DT_RELA, DT_RELASZ, "relocations", "DT_RELA"},
    {DT_REL, DT_RELSZ, "relocations", "DT_REL"},
    {DT_JMPREL, DT_PLTRELSZ, "relocations", "DT_JMPREL"},
    {DT_RELR, DT_RELRSZ, "relocations", "DT_RELR"},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "constructors", "DT_INIT_ARRAY"},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "destructors", "DT_FINI_ARRAY"},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "constructors", "DT_PREINIT_ARRAY"},
};

std::string outside(const char *what, const char *tag_name)
{
    std::string text = what;
    bool plural = text.back() == 's';
    return "its " + text + " (" + tag_name + ") " + (plural ? "lie" : "lies") +
           " outside the module's loaded segments";
}

void check_sized_tables(const Image &image, const Dynamic &d)
{
    for (const SizedTable &t : sized_tables) {
        if (!d.has(t.tag))
            continue;
        if (!d.has(t.size_tag))
            problem(std::string("its ") + t.what + " (" + t.tag_name + ") have no size");
        if (image.file_part(d[t.tag], d[t.size_tag]) == nullptr)
            problem(outside(t.what, t.tag_name));
    }
    if (d.has(DT_STRTAB) && d[DT_STRSZ] > 0) {
        char last = 1;
        image.read(d[DT_STRTAB] + d[DT_STRSZ] - 1, last);
        if (last != '\0')
            problem("its string table (DT_STRTAB) does not end with a null byte");
    }
    for (ElfW(Sxword) tag : {DT_INIT, DT_FINI})
        if (d.has(tag) && !image.mapped(d[tag], 1, true))
            problem(std::string(tag == DT_INIT ? "DT_INIT" : "DT_FINI") +
                    " lies outside the module's code");
}

void check_name(const Dynamic &d, const std::string &whose, uint64_t offset)
{
    if (!d.has(DT_STRTAB))
        problem("it names " + whose + " but has no string table (DT_STRTAB)");
    if (offset >= d[DT_STRSZ])
        problem("the name of " + whose + " lies past its string table");
}

// The number of symbols the GNU hash table reaches: each bucket starts a
// chain that runs to an entry with its low bit set.
uint64_t gnu_hash_symbols(const Image &image, Addr at)
{
    const std::string where = outside("hash table", "DT_GNU_HASH");
    std::vector<uint32_t> head;
    if (!image.read(at, 4, head))
        problem(where);
    uint32_t buckets = head[0], first = head[1], bloom = head[2];
    if (buckets == 0 || bloom == 0 || (bloom & (bloom - 1)) != 0)
        problem("its hash table (DT_GNU_HASH) has " + std::to_string(buckets) + " buckets and " +
                std::to_string(bloom) + " filter words");
    Addr bucket_at = at + 16 + uint64_t{bloom} * sizeof(Addr);
    std::vector<uint32_t> starts;
    if (!image.read(bucket_at, buckets, starts))
        problem(where);
    Addr chains = bucket_at + uint64_t{buckets} * 4;
    std::set<uint32_t> sorted;
    for (uint32_t s : starts)
        if (s != 0) {
            if (s < first)
                problem("its hash table (DT_GNU_HASH) has a chain before its first symbol");
            sorted.insert(s);
        }
    // A chain that starts inside one already read ends inside it too.
    uint64_t end = first; // one past the last symbol read so far
    for (uint32_t s : sorted) {
        if (s < end)
            continue;
        for (uint64_t i = s;; i++) {
            uint32_t word = 0;
            if (!image.read(chains + (i - first) * 4, word))
                problem(where);
            if (word & 1) {
                end = i + 1;
                break;
            }
        }
    }
    return end;
}

uint64_t hash_symbols(const Image &image, Addr at)
{
    std::vector<uint32_t> head, words;
    if (!image.read(at, 2, head) || !image.read(at + 8, uint64_t{head[0]} + head[1], words))
        problem(outside("hash table", "DT_HASH"));
    if (head[0] == 0)
        problem("its hash table (DT_HASH) has no buckets");
    for (uint32_t w : words)
        if (w >= head[1])
            problem("its hash table (DT_HASH) names a symbol past its last");
    return head[1];
}

// The highest version index the version tables define or need.
unsigned check_versions(const Image &image, const Dynamic &d)
{
    unsigned highest = 0;
    if (d.has(DT_VERNEED)) {
        for (Addr at = d[DT_VERNEED];;) {
            ElfW(Verneed) need;
            if (!image.read(at, need))
                problem(outside("version needs", "DT_VERNEED"));
            check_name(d, "a needed version's library", need.vn_file);
            for (Addr aux_at = at + need.vn_aux;;) {
                ElfW(Vernaux) aux;
                if (!image.read(aux_at, aux))
                    problem(outside("version needs", "DT_VERNEED"));
                check_name(d, "a needed version", aux.vna_name);
                highest = std::max(highest, unsigned{aux.vna_other} & 0x7fff);
                if (aux.vna_next == 0)
                    break;
                aux_at += aux.vna_next;
            }
            if (need.vn_next == 0)
                break;
            at += need.vn_next;
        }
    }
    if (d.has(DT_VERDEF)) {
        for (Addr at = d[DT_VERDEF];;) {
            ElfW(Verdef) def;
            ElfW(Verdaux) aux;
            if (!image.read(at, def) || !image.read(at + def.vd_aux, aux))
                problem(outside("version definitions", "DT_VERDEF"));
            check_name(d, "a defined version", aux.vda_name);
            highest = std::max(highest, unsigned{def.vd_ndx} & 0x7fff);
            if (def.vd_next == 0)
                break;
            at += def.vd_next;
        }
    }
    return highest;
}

#if __WORDSIZE == 64
uint64_t relocation_symbol(uint64_t info) { return ELF64_R_SYM(info); }
uint64_t relocation_type(uint64_t info) { return ELF64_R_TYPE(info); }
#else
uint64_t relocation_symbol(uint32_t info) { return ELF32_R_SYM(info); }
uint64_t relocation_type(uint32_t info) { return ELF32_R_TYPE(info); }
#endif

// One relocation table: where each entry writes, and the highest symbol it
// names (0 for none).
template <class Rel>
uint64_t check_relocations(const Image &image, Addr at, uint64_t bytes, const char *tag_name)
{
    std::vector<Rel> entries;
    if (!image.read(at, bytes / sizeof(Rel), entries))
        problem(outside("relocations", tag_name));
    uint64_t highest = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        const Rel &r = entries[i];
        std::string which = "relocation " + std::to_string(i + 1) + " of " + tag_name;
        if (!image.mapped(r.r_offset, sizeof(Addr)))
            problem(which + " writes outside the module's segments");
        highest = std::max<uint64_t>(highest, relocation_symbol(r.r_info));
#if defined(__x86_64__)
        if constexpr (sizeof(Rel) == sizeof(ElfW(Rela)))
            if (relocation_type(r.r_info) == R_X86_64_IRELATIVE &&
                !image.mapped(static_cast<Addr>(r.r_addend), 1, true))
                problem(which + " calls outside the module's code");
#endif
    }
    return highest;
}

// Packed relative relocations: an address, then bitmaps of the words after it.
void check_relr(const Image &image, Addr at, uint64_t bytes)
{
    std::vector<Addr> entries;
    if (!image.read(at, bytes / sizeof(Addr), entries))
        problem(outside("relocations", "DT_RELR"));
    Addr where = 0;
    for (Addr e : entries) {
        if ((e & 1) == 0) {
            if (!image.mapped(e, sizeof(Addr)))
                problem("a relocation of DT_RELR writes outside the module's segments");
            where = e + sizeof(Addr);
            continue;
        }
        for (unsigned bit = 1; bit < 8 * sizeof(Addr); bit++)
            if (((e >> bit) & 1) && !image.mapped(where + (bit - 1) * sizeof(Addr), sizeof(Addr)))
                problem("a relocation of DT_RELR writes outside the module's segments");
        where += (8 * sizeof(Addr) - 1) * sizeof(Addr);
    }
}

void check(const Image &image, const Dynamic &d)
{
    check_sized_tables(image, d);
    for (const auto &[tag_name, offset] : d.names)
        check_name(d, tag_name, offset);
    if (d.has(DT_SYMENT) && d[DT_SYMENT] != sizeof(ElfW(Sym)))
        problem("its symbols are " + std::to_string(d[DT_SYMENT]) + " bytes each");
    if (d.has(DT_RELAENT) && d[DT_RELAENT] != sizeof(ElfW(Rela)))
        problem("its relocations are " + std::to_string(d[DT_RELAENT]) + " bytes each");

    uint64_t symbols = 0;
    if (d.has(DT_GNU_HASH))
        symbols = std::max(symbols, gnu_hash_symbols(image, d[DT_GNU_HASH]));
    if (d.has(DT_HASH))
        symbols = std::max(symbols, hash_symbols(image, d[DT_HASH]));
    uint64_t named = 0; // one past the highest symbol a relocation names
    if (d.has(DT_RELA))
        named = check_relocations<ElfW(Rela)>(image, d[DT_RELA], d[DT_RELASZ], "DT_RELA") + 1;
    if (d.has(DT_REL))
        named = std::max(named,
                         check_relocations<ElfW(Rel)>(image, d[DT_REL], d[DT_RELSZ], "DT_REL") + 1);
    if (d.has(DT_JMPREL))
        named = std::max(
            named, 1 + (d[DT_PLTREL] == DT_REL
                            ? check_relocations<ElfW(Rel)>(image, d[DT_JMPREL], d[DT_PLTRELSZ],
                                                           "DT_JMPREL")
                            : check_relocations<ElfW(Rela)>(image, d[DT_JMPREL], d[DT_PLTRELSZ],
                                                            "DT_JMPREL")));
    if (d.has(DT_RELR))
        check_relr(image, d[DT_RELR], d[DT_RELRSZ]);
    if (d.has(DT_JMPREL) && d.has(DT_PLTGOT) && !image.mapped(d[DT_PLTGOT], 3 * sizeof(Addr)))
        problem("its lazy-binding table (DT_PLTGOT) lies outside the module's segments");
    symbols = std::max(symbols, named > 1 ? named : 0);

    if (symbols > 0 || d.has(DT_SYMTAB)) {
        if (!d.has(DT_SYMTAB))
            problem("its relocations name symbols but it has no symbol table (DT_SYMTAB)");
        if (!d.has(DT_STRTAB))
            problem("it has symbols but no string table (DT_STRTAB)");
        std::vector<ElfW(Sym)> table;
        if (!image.read(d[DT_SYMTAB], std::max<uint64_t>(symbols, 1), table))
            problem(outside("symbol table", "DT_SYMTAB"));
        for (size_t i = 0; i < table.size(); i++)
            if (table[i].st_name >= d[DT_STRSZ])
                problem("the name of symbol " + std::to_string(i) + " lies past its string table");
    }
    unsigned versions = check_versions(image, d);
    if (d.has(DT_VERSYM) && symbols > 0) {
        std::vector<ElfW(Half)> index;
        if (!image.read(d[DT_VERSYM], symbols, index))
            problem(outside("symbol versions", "DT_VERSYM"));
        for (ElfW(Half) v : index)
            if ((v & 0x7fff) > std::max(versions, 1u))
                problem("its symbol versions (DT_VERSYM) name version " +
                        std::to_string(v & 0x7fff) + ", which no version table defines");
    }
}

} // namespace

std::string dynamic_section_problem(int fd, const std::vector<ElfW(Phdr)> &phdr)
{
    Image image(fd, phdr);
    try {
        for (const ElfW(Phdr) &ph : phdr)
            if (ph.p_type == PT_DYNAMIC)
                check(image, read_dynamic(image, ph));
    } catch (const Problem &p) {
        return "malformed dynamic section: " + p.what;
    }
    return {};
}

} // namespace zanbok
