#include "output.h"

#include "csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zanbok {
namespace {

// What a cell shows: a formula's value, otherwise the text it was given.
std::string shown(const Sheet &sheet, uint32_t r, uint32_t c, bool for_table)
{
    if (!sheet.is_formula(r, c))
        return sheet.source(r, c);
    const Value &v = sheet.value_at(r, c);
    if (const double *n = std::get_if<double>(&v); n && for_table)
        return format_number(*n, table_digits);
    return to_text(v);
}

// Characters on screen, counting each UTF-8 sequence once.
std::size_t display_width(const std::string &s)
{
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// A cell's text on one line of at most table_width characters.
std::string for_table(std::string s)
{
    for (char &ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            ch = ' ';
    if (display_width(s) <= table_width)
        return s;
    std::size_t kept = 0, end = 0;
    for (; end < s.size(); end++)
        if ((static_cast<unsigned char>(s[end]) & 0xC0) != 0x80 && kept++ == table_width - 1)
            break;
    return s.substr(0, end) + "\u2026";
}

bool right_aligned(const Sheet &sheet, uint32_t r, uint32_t c)
{
    return std::holds_alternative<double>(sheet.value_at(r, c));
}

} // namespace

std::string sheet_csv(const Sheet &sheet)
{
    std::string out;
    std::vector<std::string> fields;
    for (uint32_t r = 0; r < sheet.rows(); r++) {
        fields.clear();
        for (uint32_t c = 0; c < sheet.cols(); c++)
            fields.push_back(shown(sheet, r, c, false));
        out += csv_record(fields);
    }
    return out;
}

std::string sheet_table(const Sheet &sheet)
{
    std::vector<std::size_t> width(sheet.cols(), 0);
    std::vector<std::string> cells(std::size_t{sheet.rows()} * sheet.cols());
    for (uint32_t r = 0; r < sheet.rows(); r++)
        for (uint32_t c = 0; c < sheet.cols(); c++) {
            std::string &s = cells[std::size_t{r} * sheet.cols() + c];
            s = for_table(shown(sheet, r, c, true));
            width[c] = std::max(width[c], display_width(s));
        }
    std::size_t label = std::to_string(sheet.rows()).size();
    for (uint32_t c = 0; c < sheet.cols(); c++)
        width[c] = std::max(width[c], column_name(c).size());

    auto pad = [](std::string &out, const std::string &s, std::size_t w, bool right) {
        std::size_t fill = w - std::min(w, display_width(s));
        if (right)
            out.append(fill, ' ');
        out += s;
        if (!right)
            out.append(fill, ' ');
    };
    auto finish = [](std::string &line) {
        line.erase(line.find_last_not_of(' ') + 1);
        line.push_back('\n');
    };

    std::string out, line;
    line.assign(label, ' ');
    for (uint32_t c = 0; c < sheet.cols(); c++) {
        line += "  ";
        pad(line, column_name(c), width[c], false);
    }
    finish(line);
    out += line;
    for (uint32_t r = 0; r < sheet.rows(); r++) {
        line.clear();
        pad(line, std::to_string(r + 1), label, true);
        for (uint32_t c = 0; c < sheet.cols(); c++) {
            line += "  ";
            pad(line, cells[std::size_t{r} * sheet.cols() + c], width[c],
                right_aligned(sheet, r, c));
        }
        finish(line);
        out += line;
    }
    return out;
}

void write_file_atomically(const std::string &path, const std::string &content)
{
    namespace fs = std::filesystem;
    auto fail = [&](const std::string &what) {
        throw std::runtime_error("cannot write '" + path + "': " + what);
    };
    std::error_code ec;
    if (fs::is_directory(path, ec))
        fail("it is a directory");

    fs::path target(path);
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temp.data());
    if (fd < 0)
        fail(std::strerror(errno));

    // Keep the mode of a file being replaced; a new file gets the usual one.
    struct stat st {};
    mode_t mode;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    const char *p = content.data();
    std::size_t left = content.size();
    int error = 0;
    while (left > 0 && error == 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (error == 0 && fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        fail(std::strerror(error));
    }
}

} // namespace zanbok
