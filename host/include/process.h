// The command's process: set up as every command wants it, and ended with
// the status and the words a command's failure gives.
#pragma once

#include "sheet.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zanbok {

// How the command ends, and what each status means where the help says so.
enum ExitCode : int {
    exit_done = 0,
    exit_errors_in_cells = 1, // calc --strict only
    exit_failed = 2,
};
struct ExitStatus {
    ExitCode code;
    std::string_view meaning;
};
constexpr ExitStatus exit_statuses[] = {
    {exit_done, "done (a sheet's cells may hold error values)"},
    {exit_failed, "a usage, file or module error"},
};
constexpr ExitStatus calc_exit_statuses[] = {
    {exit_done, "the sheet was computed, even if cells hold error values"},
    {exit_errors_in_cells, "with --strict: a formula cell holds an error value"},
    {exit_failed, "a usage, file or module error"},
};
// "Exit status:" and one line a status, for a help page.
std::string exit_status_text(std::span<const ExitStatus> statuses);

// Before any work: the C library's memory use, the threads' stacks, the file
// size signal, and the standard streams held open.
void set_up_process();

// Output that could not be written is a failure of the command, whatever
// the command; a message says so when stderr still works. Returns `status`,
// or exit_failed.
int finish_output(int status);

// Runs a command; any error it throws ends it with its message, then what it
// left of its output (leave_unfinished), and exit_failed.
int run_command(const std::function<int()> &command);

// Said after the error that ends the command: what it left of its output.
void leave_unfinished(std::string words);

// A written sheet is the command's last work: its cells are left for the
// system to take back at exit, all at once, instead of freed one by one.
void leave_to_exit(std::unique_ptr<Sheet> sheet);

} // namespace zanbok
