// Reading the command's sheet, and the hint for a sheet that seems to be
// written with another separator.
#include "sheet_input.h"

#include "huge_pages.h"
#include "memory_bound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zanbok {
namespace {

// A sheet of one column whose every field, blank lines aside, holds a ';' or
// a tab was most likely written with that separator: a hint names the option.
void hint_separator(const CsvTable &table, char separator)
{
    if (separator != ',' || table.field_end.empty() ||
        table.field_end.size() != table.record_end.size())
        return;
    for (char other : {';', '\t'}) {
        bool every = true, any = false; // blank lines aside
        for (uint32_t f = 0; every && f < table.field_end.size(); f++) {
            std::string_view field = table.field(f);
            bool holds = field.find(other) != std::string_view::npos;
            every = holds || field.empty();
            any = any || holds;
        }
        if (every && any) {
            std::fprintf(stderr,
                         "zanbok: hint: every row is one field that holds %s; if that separates "
                         "the fields, give --separator %s\n",
                         other == ';' ? "';'" : "a tab", other == ';' ? "';'" : "tab");
            return;
        }
    }
}

} // namespace

std::string shown_name(const std::string &path) { return path == "-" ? "standard input" : path; }

// The whole input, read in blocks and refused as soon as it passes the limit,
// so an endless or huge input never fills memory. Any failed read is an error:
// a sheet cut short must not be computed as if it were whole.
std::string read_input(const std::string &path)
{
    auto fail = [&](const std::string &what) {
        throw CsvError("cannot read " + (path == "-" ? shown_name(path) : "'" + path + "'") + ": " +
                       what);
    };
    int fd = STDIN_FILENO;
    if (path != "-") {
        do
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            fail(std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd != STDIN_FILENO)
                close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0)
        fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        fail("it is a directory");
    std::string text;
    if (S_ISREG(st.st_mode) && st.st_size > 0) // one allocation, not a doubling per read
    {
        text.reserve(std::min(static_cast<std::size_t>(st.st_size), max_input_bytes + 1));
        advise_huge_pages(text.data(), text.capacity());
    }
    char block[1 << 16];
    bool nul = false;
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(std::strerror(errno));
        if (n == 0)
            return text;
        text.append(block, static_cast<std::size_t>(n));
        // A NUL byte makes the text no sheet, whatever follows (a binary file,
        // /dev/zero): the reading stops once the text holds one and enough for
        // telling a spreadsheet's file by its start, and the reader says where.
        nul = nul || std::memchr(block, '\0', static_cast<std::size_t>(n)) != nullptr;
        if (nul && text.size() >= spreadsheet_file_head)
            return text;
        if (text.size() > max_input_bytes)
            throw CsvError(shown_name(path) + ": larger than " + size_text(max_input_bytes));
    }
}

Sheet load_sheet(const std::string &path, char separator, std::size_t max_memory)
{
    std::string text = read_input(path);
    if (auto kind = spreadsheet_file_kind(text))
        throw CsvError(shown_name(path) + " is " + std::string(*kind) +
                       ", not CSV: convert it with 'soffice --headless --convert-to csv FILE', "
                       "or compute it in LibreOffice Calc with the ZANBOK extension");
    try {
        CsvLimits limits = sheet_limits(text.size(), max_memory, separator);
        CsvTable table = read_csv(text, limits);
        std::size_t input_bytes = text.size();
        std::string().swap(text); // the table holds the fields now
        hint_separator(table, separator);
        return Sheet(std::move(table), [&](std::size_t fields, std::size_t formulas) {
            refuse_past_memory_bound(fields, formulas, input_bytes, max_memory);
        });
    } catch (const CsvError &e) {
        throw CsvError(shown_name(path) + ": " + e.what());
    }
}

} // namespace zanbok
