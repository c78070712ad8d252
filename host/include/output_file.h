// Where a sheet goes: standard output, a device or FIFO written straight, or
// a regular file replaced only when the text is complete.
#pragma once

#include "errors.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zanbok {

// The file that writing to `path` changes: symbolic links followed to the name
// they give, even one that does not exist yet. Throws OutputError.
std::string output_target(const std::string &path);

// Throws OutputError when writing `path` would change code this
// process runs: the command, a module or a library loaded so far, by device
// and inode, so through links of either kind too.
void refuse_code_in_use(const std::string &path);

// Where a sheet goes. "-" is standard output, and a device or FIFO (also
// through a link) is written straight. A regular file is replaced in one step:
// the text goes to a hidden file beside it, which commit() renames over it, so
// a failure, a signal that ends the process or a crash on the way leaves the
// old file as it was and no hidden file behind (the process still ends with
// that signal). A file with other hard links is rewritten in
// place from the complete hidden file, so all its names see the new text.
// Directories and other kinds of file are refused. Errors throw OutputError
// naming the path.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(std::string_view text);
    // Pieces written at once, each at its place: a file hidden until
    // commit() takes them (placed_writes() says whether); begin_placed()
    // starts them where write() has reached, write_placed() writes one at
    // `offset` bytes from there, on any thread, and end_placed() ends them,
    // `bytes` in all, write() going on after them.
    bool placed_writes() const { return hidden_until_commit(); }
    void begin_placed();
    void write_placed(std::size_t offset, std::string_view text) const;
    void end_placed(std::size_t bytes);
    void commit();
    // Whether what is written stays hidden until commit(): a failure before
    // then leaves the old file as it was.
    bool hidden_until_commit() const { return kind_ == Kind::Replace || kind_ == Kind::InPlace; }
    // When the command fails before commit(), what it leaves of output
    // written straight (standard output, a device or FIFO) in words: nothing
    // when none of it went out, else that it is incomplete and where it stops.
    // Such output ends where a piece given to write() ends, unless a write
    // itself failed.
    std::string unfinished() const;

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
    bool committed_ = false;
};

} // namespace zanbok
