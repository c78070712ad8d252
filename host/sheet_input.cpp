// Reading the command's sheet, and the hint for a sheet that seems to be
// written with another separator.
#include "sheet_input.h"

#include "huge_pages.h"
#include "memory_bound.h"
#include "parallel.h"
#include "phase_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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

// A large regular file is read straight into `text` in parts at once, its
// pages first touched on as many threads: one thread would clear every fresh
// page of the buffer and copy each block twice. False, `text` left empty,
// for a small file or one that turns out shorter than `size` (it changed
// meanwhile), which is then read as any other input; true with `size` bytes
// read, what the file holds beyond them still to be read.
template <class Fail>
bool read_in_parts(int fd, std::string &text, std::size_t size, const Fail &fail)
{
    constexpr std::size_t least = std::size_t{512} << 10, per_read = std::size_t{1} << 20;
    if (size < least)
        return false;
    touch_pages(text.data(), text.capacity());
    text.resize(size);
    const std::size_t parts = threads_for(size, least);
    std::vector<int> errors(parts, 0);
    std::atomic<bool> short_read = false;
    run_ranges(size, parts, [&](std::size_t k, std::size_t first, std::size_t end) {
        for (std::size_t at = first; at < end;) {
            ssize_t n = pread(fd, text.data() + at, std::min(per_read, end - at),
                              static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                errors[k] = errno;
                return;
            }
            if (n == 0) {
                short_read = true;
                return;
            }
            at += static_cast<std::size_t>(n);
        }
    });
    for (int error : errors)
        if (error != 0)
            fail(std::strerror(error));
    if (short_read) {
        text.clear();
        if (lseek(fd, 0, SEEK_SET) < 0)
            fail(std::strerror(errno));
        return false;
    }
    return true;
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
        // A named file is read from its start; standard input from where it stands.
        if (path != "-" && static_cast<std::size_t>(st.st_size) <= max_input_bytes &&
            read_in_parts(fd, text, static_cast<std::size_t>(st.st_size), fail) &&
            lseek(fd, st.st_size, SEEK_SET) < 0)
            fail(std::strerror(errno));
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
    return sheet_of_text(path, read_input(path), separator, max_memory);
}

Sheet sheet_of_text(const std::string &path, std::string text, char separator,
                    std::size_t max_memory)
{
    phase_done("read");
    if (auto kind = spreadsheet_file_kind(text))
        throw CsvError(shown_name(path) + " is " + std::string(*kind) +
                       ", not CSV: convert it with 'soffice --headless --convert-to csv FILE', "
                       "or compute it in LibreOffice Calc with the ZANBOK extension");
    try {
        CsvLimits limits = sheet_limits(text.size(), max_memory, separator);
        std::size_t input_bytes = text.size();
        CsvTable table = read_csv_in_place(std::move(text), limits); // the table holds the fields now
        phase_done("fields");
        hint_separator(table, separator);
        return Sheet(std::move(table), [&](std::size_t fields, std::size_t formulas) {
            refuse_past_memory_bound(fields, formulas, input_bytes, max_memory);
        });
    } catch (const CsvError &e) {
        throw CsvError(shown_name(path) + ": " + e.what());
    }
}

} // namespace zanbok
