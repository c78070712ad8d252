// Writing a computed sheet: CSV, or an aligned table for people, streamed to
// standard output, a device or a file that is replaced only when complete.
#pragma once

#include "sheet.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zanbok {

// The table format is for reading: numbers show at most this many significant
// digits, and texts wider than table_width characters are cut with an ellipsis.
constexpr int table_digits = 12;
constexpr std::size_t table_width = 40;

// Receives the output a piece at a time, so no sheet is ever held whole.
using Sink = std::function<void(std::string_view)>;

// CSV that reads back to the same cells. A text that a spreadsheet would take
// for a formula (it begins with = + - @, a tab or a CR and is not a number) is
// written with the text marker ', as is one that begins with ' itself.
void write_csv(const Sheet &sheet, const Sink &sink, uint32_t first_row = 0);
void write_table(const Sheet &sheet, const Sink &sink);

// How far a sheet that is being computed on one thread is final, for the
// thread that writes it meanwhile.
class FinalRows {
public:
    void advance(uint32_t rows); // the first `rows` rows are final
    void finish();               // every row is
    void abandon();              // the computation failed: stop writing
    // Waits until more than `rows` rows are final, or all are, or the
    // computation failed; returns how many are final (UINT32_MAX for all)
    // or nothing for a failure.
    std::optional<uint32_t> wait_beyond(uint32_t rows);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t rows_ = 0;
    bool all_ = false, abandoned_ = false;
};

// CSV of a sheet written while it is computed: the rows as they become final,
// on this thread, and what is left once all are. A sheet that is not computed
// in the order of its cells is written whole at the end, as write_csv does.
void write_csv_as_computed(const Sheet &sheet, const Sink &sink, FinalRows &final_rows);
std::string sheet_csv(const Sheet &sheet);
std::string sheet_table(const Sheet &sheet);

// Text for a message on a terminal: control characters (C0, DEL and the C1
// range) and bytes that are not UTF-8 are shown as escapes (\n, \x1B,
// \u009B), so that a module's texts or a formula cannot drive the terminal.
std::string printable(std::string_view text);

// The file that writing to `path` changes: symbolic links followed to the name
// they give, even one that does not exist yet. Throws std::runtime_error.
std::string output_target(const std::string &path);

// Where a sheet goes. "-" is standard output, and a device or FIFO (also
// through a link) is written straight. A regular file is replaced in one step:
// the text goes to a hidden file beside it, which commit() renames over it, so
// a failure or a SIGINT, SIGTERM or SIGHUP on the way leaves the old file as it
// was and no hidden file behind. A file with other hard links is rewritten in
// place from the complete hidden file, so all its names see the new text.
// Directories and other kinds of file are refused. Errors throw
// std::runtime_error naming the path.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(std::string_view text);
    void commit();
    // Whether what is written stays hidden until commit(): a failure before
    // then leaves the old file as it was.
    bool hidden_until_commit() const { return kind_ == Kind::Replace || kind_ == Kind::InPlace; }

private:
    enum class Kind { Stdout, Straight, Replace, InPlace };
    void flush();
    void wrote(std::size_t bytes);
    [[noreturn]] void fail(int error) const;
    void copy_in_place();
    void discard();

    std::string shown_, target_, temp_;
    Kind kind_ = Kind::Stdout;
    int fd_ = -1;
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string buffer_;
    off_t written_ = 0, synced_ = 0; // bytes written, and those handed to writeback
};

} // namespace zanbok
