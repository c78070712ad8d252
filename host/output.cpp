#include "output.h"

#include "csv.h"
#include "parallel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace zanbok {
namespace {

// What a cell shows: a formula's value, otherwise the text it was given.
std::string shown(const Sheet &sheet, uint32_t r, uint32_t c, bool for_table)
{
    if (!sheet.is_formula(r, c))
        return std::string(sheet.source(r, c));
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

// A text another spreadsheet would run as a formula when it opens the file.
bool runs_as_formula(std::string_view s)
{
    return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos &&
           !parse_number(s);
}

// A cell as CSV holds it, so that it reads back the same and runs nowhere.
void append_csv_cell(std::string &out, const Sheet &sheet, uint32_t r, uint32_t c)
{
    const Value &v = sheet.value_at(r, c);
    const std::string *text = std::get_if<std::string>(&v);
    if (!sheet.is_formula(r, c)) {
        std::string_view source = sheet.source(r, c);
        append_csv_field(out, source, text && !source.starts_with('\'') && runs_as_formula(source));
    } else if (const double *n = std::get_if<double>(&v)) {
        char digits[64];
        out.append(digits, format_number(*n, digits));
    } else if (text) {
        append_csv_field(out, *text, runs_as_formula(*text) || text->starts_with('\''));
    } else {
        append_csv_field(out, to_text(v), false);
    }
}

// Rows [first, last) as CSV records.
void append_csv_rows(std::string &out, const Sheet &sheet, uint32_t first, uint32_t last)
{
    for (uint32_t r = first; r < last; r++) {
        for (uint32_t c = 0; c < sheet.cols(); c++) {
            if (c > 0)
                out.push_back(',');
            append_csv_cell(out, sheet, r, c);
        }
        out.push_back('\n');
    }
}

// The same a row at a time, handing `text` to the sink whenever it holds
// 64 KiB, so that rows of long texts are never all held at once.
void append_csv_rows_to(std::string &text, const Sink &sink, const Sheet &sheet, uint32_t first,
                        uint32_t last)
{
    for (uint32_t r = first; r < last; r++) {
        append_csv_rows(text, sheet, r, r + 1);
        if (text.size() >= std::size_t{1} << 16) {
            sink(text);
            text.clear();
        }
    }
}

bool right_aligned(const Sheet &sheet, uint32_t r, uint32_t c)
{
    return std::holds_alternative<double>(sheet.value_at(r, c));
}

} // namespace

// Blocks of rows are formatted on several threads at once and handed to the
// sink in order as they are done, while the threads go on with the next.
void write_csv(const Sheet &sheet, const Sink &sink, uint32_t first_row)
{
    // A block is at most 4096 rows and 65536 cells. A sheet of long texts is
    // written one row at a time instead, so that it is never held at once.
    constexpr std::size_t most_buffered_text = std::size_t{16} << 20;
    const uint32_t block_rows = std::clamp<uint32_t>(65536 / std::max(sheet.cols(), 1u), 1, 4096);
    first_row = std::min(first_row, sheet.rows());
    const uint32_t blocks = (sheet.rows() - first_row + block_rows - 1) / block_rows;
    const auto threads =
        static_cast<uint32_t>(std::min<std::size_t>(blocks, threads_for(blocks, 1)));
    if (threads <= 1 || sheet.text_bytes() > most_buffered_text) {
        std::string text;
        append_csv_rows_to(text, sink, sheet, first_row, sheet.rows());
        if (!text.empty())
            sink(text);
        return;
    }
    make_in_order(
        blocks, threads,
        [&](std::size_t k, std::string &text) {
            const auto first = first_row + static_cast<uint32_t>(k) * block_rows;
            append_csv_rows(text, sheet, first, std::min(sheet.rows(), first + block_rows));
        },
        [&](const std::string &text) { sink(text); });
}

void FinalRows::advance(uint32_t rows)
{
    {
        std::lock_guard lock(mutex_);
        rows_ = std::max(rows_, rows);
    }
    changed_.notify_all();
}

void FinalRows::finish()
{
    {
        std::lock_guard lock(mutex_);
        all_ = true;
    }
    changed_.notify_all();
}

void FinalRows::abandon()
{
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

std::optional<uint32_t> FinalRows::wait_beyond(uint32_t rows)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || all_ || rows_ > rows; });
    if (abandoned_)
        return std::nullopt;
    return all_ ? UINT32_MAX : rows_;
}

// The final rows go out as they come, one thread formatting them while the
// computation goes on; the rest, once all are final, on as many threads as
// write_csv takes.
void write_csv_as_computed(const Sheet &sheet, const Sink &sink, FinalRows &final_rows)
{
    uint32_t written = 0;
    std::string text;
    for (;;) {
        std::optional<uint32_t> rows = final_rows.wait_beyond(written);
        if (!rows)
            return; // the computation failed; the output is not committed
        if (*rows == UINT32_MAX)
            break;
        uint32_t final = std::min(*rows, sheet.rows());
        append_csv_rows_to(text, sink, sheet, written, final);
        written = std::max(written, final);
    }
    if (!text.empty())
        sink(text);
    write_csv(sheet, sink, written);
}

// Two passes over the cells, one for the column widths and one for the lines,
// so that the cells' texts are never all held at once.
void write_table(const Sheet &sheet, const Sink &sink)
{
    std::vector<std::size_t> width(sheet.cols(), 0);
    for (uint32_t c = 0; c < sheet.cols(); c++)
        width[c] = column_name(c).size();
    for (uint32_t r = 0; r < sheet.rows(); r++)
        for (uint32_t c = 0; c < sheet.cols(); c++)
            width[c] = std::max(width[c], display_width(for_table(shown(sheet, r, c, true))));
    std::size_t label = std::to_string(sheet.rows()).size();

    auto pad = [](std::string &out, const std::string &s, std::size_t w, bool right) {
        std::size_t fill = w - std::min(w, display_width(s));
        if (right)
            out.append(fill, ' ');
        out += s;
        if (!right)
            out.append(fill, ' ');
    };
    std::string line;
    auto finish = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        line.push_back('\n');
        sink(line);
    };

    line.assign(label, ' ');
    for (uint32_t c = 0; c < sheet.cols(); c++) {
        line += "  ";
        pad(line, column_name(c), width[c], false);
    }
    finish();
    for (uint32_t r = 0; r < sheet.rows(); r++) {
        line.clear();
        pad(line, std::to_string(r + 1), label, true);
        for (uint32_t c = 0; c < sheet.cols(); c++) {
            line += "  ";
            pad(line, for_table(shown(sheet, r, c, true)), width[c], right_aligned(sheet, r, c));
        }
        finish();
    }
}

std::string sheet_csv(const Sheet &sheet)
{
    std::string out;
    write_csv(sheet, [&out](std::string_view s) { out += s; });
    return out;
}

std::string sheet_table(const Sheet &sheet)
{
    std::string out;
    write_table(sheet, [&out](std::string_view s) { out += s; });
    return out;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(text[i++]);
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            i++;
            continue;
        }
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        std::string_view sequence = text.substr(i, length);
        if (c < 0x80 || invalid_utf8_at(sequence) != std::string_view::npos) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
            i++;
        } else if (c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0) {
            std::snprintf(escape, sizeof escape, "\\u%04X",
                          static_cast<unsigned char>(sequence[1]));
            out += escape;
            i += length;
        } else {
            out += sequence;
            i += length;
        }
    }
    return out;
}

namespace {

// The hidden file to remove when a signal ends the command. The handler may
// only use what is safe in a signal handler, so the name is kept in a fixed
// buffer.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
char pending_temp[PATH_MAX];
volatile std::sig_atomic_t temp_pending = 0;
struct sigaction saved_actions[std::size(cleanup_signals)];

extern "C" void remove_pending_temp(int sig)
{
    if (temp_pending)
        unlink(pending_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig); // delivered when the handler returns: the usual ending
}

// Holds off the cleanup signals while a step that must not be cut runs.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanup_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

// Call with the signals held.
void arm_cleanup(const std::string &temp)
{
    std::snprintf(pending_temp, sizeof pending_temp, "%s", temp.c_str());
    temp_pending = 1;
    for (std::size_t i = 0; i < std::size(cleanup_signals); i++) {
        sigaction(cleanup_signals[i], nullptr, &saved_actions[i]);
        if (saved_actions[i].sa_handler == SIG_IGN)
            continue; // a signal the caller ignores stays ignored
        struct sigaction action {};
        action.sa_handler = remove_pending_temp;
        sigemptyset(&action.sa_mask);
        sigaction(cleanup_signals[i], &action, nullptr);
    }
}

void disarm_cleanup()
{
    SignalsHeld held;
    temp_pending = 0;
    for (std::size_t i = 0; i < std::size(cleanup_signals); i++)
        sigaction(cleanup_signals[i], &saved_actions[i], nullptr);
}

std::string cannot_write(const std::string &shown, const std::string &what)
{
    return "cannot write " + (shown == "standard output" ? "to " + shown : "'" + shown + "'") +
           ": " + what;
}

} // namespace

std::string output_target(const std::string &path)
{
    namespace fs = std::filesystem;
    fs::path p = path;
    for (int links = 0;; links++) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return p.string(); // written as a new file
            throw std::runtime_error(cannot_write(path, std::strerror(errno)));
        }
        if (!S_ISLNK(st.st_mode))
            return p.string();
        if (links == 40)
            throw std::runtime_error(cannot_write(path, std::strerror(ELOOP)));
        std::error_code ec;
        fs::path link = fs::read_symlink(p, ec);
        if (ec)
            throw std::runtime_error(cannot_write(path, ec.message()));
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
}

OutputFile::OutputFile(const std::string &path) : shown_(path == "-" ? "standard output" : path)
{
    buffer_.reserve(std::size_t{1} << 16);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    auto refuse = [&](const std::string &what) {
        throw std::runtime_error(cannot_write(shown_, what));
    };
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            refuse("it is a directory");
        if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode))
            refuse("it is not a regular file, a device or a FIFO");
        fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            fail(errno);
        kind_ = Kind::Straight;
        return;
    }

    target_ = output_target(path);
    kind_ = Kind::Replace;
    if (stat(target_.c_str(), &st) == 0) {
        // Renaming over a file would pass over its own permissions.
        if (access(target_.c_str(), W_OK) != 0)
            fail(errno);
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        if (st.st_nlink > 1)
            kind_ = Kind::InPlace;
    } else if (errno != ENOENT) {
        fail(errno);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
        uid_ = geteuid();
        gid_ = getegid();
    }

    std::filesystem::path t(target_);
    std::filesystem::path dir = t.has_parent_path() ? t.parent_path() : ".";
    temp_ = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
    if (temp_.size() >= sizeof pending_temp)
        fail(ENAMETOOLONG);
    SignalsHeld held;
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temp_.clear();
        fail(errno);
    }
    arm_cleanup(temp_);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (fd_ >= 0 && kind_ != Kind::Stdout)
        close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        disarm_cleanup();
    }
}

void OutputFile::fail(int error) const
{
    throw std::runtime_error(cannot_write(shown_, std::strerror(error)));
}

namespace {

// Every byte, or the errno of the write that failed.
int write_all(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}

} // namespace

// Small pieces gather in the buffer; a piece of a buffer's size or more goes
// straight out after it, without a copy.
void OutputFile::write(std::string_view text)
{
    constexpr std::size_t chunk = std::size_t{1} << 16;
    if (buffer_.size() + text.size() < chunk) {
        buffer_.append(text);
        return;
    }
    flush();
    if (text.size() < chunk) {
        buffer_.append(text);
        return;
    }
    if (int error = write_all(fd_, text.data(), text.size()))
        fail(error);
    wrote(text.size());
}

void OutputFile::flush()
{
    if (int error = write_all(fd_, buffer_.data(), buffer_.size()))
        fail(error);
    wrote(buffer_.size());
    buffer_.clear();
}

// A hidden file is written back to disk as it grows, so that the fsync of
// commit() has little left to wait for. Only a hint: fsync reports errors.
void OutputFile::wrote(std::size_t bytes)
{
    constexpr off_t step = off_t{1} << 20;
    written_ += static_cast<off_t>(bytes);
    if ((kind_ != Kind::Replace && kind_ != Kind::InPlace) || written_ - synced_ < step)
        return;
    sync_file_range(fd_, synced_, written_ - synced_, SYNC_FILE_RANGE_WRITE);
    synced_ = written_;
}

void OutputFile::commit()
{
    flush();
    switch (kind_) {
    case Kind::Stdout:
        return;
    case Kind::Straight: {
        int fd = std::exchange(fd_, -1);
        if (close(fd) != 0)
            fail(errno);
        return;
    }
    case Kind::Replace:
        // The owner first: a change of owner clears the set-user-ID bits.
        if (fchown(fd_, uid_, gid_) != 0) {
            // Only root may give a file away; others keep the file as theirs.
        }
        if (fchmod(fd_, mode_) != 0)
            fail(errno);
        if (fsync(fd_) != 0)
            fail(errno);
        if (close(std::exchange(fd_, -1)) != 0)
            fail(errno);
        if (rename(temp_.c_str(), target_.c_str()) != 0)
            fail(errno);
        temp_.clear();
        disarm_cleanup();
        return;
    case Kind::InPlace:
        if (fsync(fd_) != 0)
            fail(errno);
        copy_in_place();
        return;
    }
}

// The complete text is in the hidden file; the target gets its blocks reserved
// first, so that a full disk or a file size limit is found while the old text
// is still whole.
void OutputFile::copy_in_place()
{
    SignalsHeld held;
    int out = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0)
        fail(errno);
    struct stat st {};
    off_t size = lseek(fd_, 0, SEEK_END);
    if (size < 0 || fstat(out, &st) != 0) {
        int error = errno;
        close(out);
        fail(error);
    }
    if (size > 0) {
        if (int error = posix_fallocate(out, 0, size)) {
            if (ftruncate(out, st.st_size) != 0) {
                // The old text is whole; only reserved blocks stay past its end.
            }
            close(out);
            fail(error);
        }
    }
    char block[1 << 16];
    off_t at = 0;
    int error = 0;
    while (at < size && error == 0) {
        ssize_t n = pread(fd_, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        error = write_all(out, block, static_cast<std::size_t>(n));
        at += n;
    }
    if (error == 0 && ftruncate(out, size) != 0)
        error = errno;
    if (error == 0 && fsync(out) != 0)
        error = errno;
    if (close(out) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // The old text is partly overwritten: keep the complete one for the user.
        close(std::exchange(fd_, -1));
        std::string kept = std::exchange(temp_, {});
        disarm_cleanup();
        throw std::runtime_error(cannot_write(shown_, std::string(std::strerror(error)) +
                                                          "; the complete result is in '" + kept +
                                                          "'"));
    }
    discard();
}

} // namespace zanbok
