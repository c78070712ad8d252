// Reads of memory that a module hands us and that we cannot trust: its
// directory, its prototype texts, the result texts of its functions. A bad
// address gives a failed read, never a fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zanbok {

// Copies `size` bytes from `src`; false when any of them cannot be read.
bool checked_read(void *dst, const void *src, std::size_t size);

// The NUL-terminated text at `p`, of at most `limit` bytes before its NUL;
// nothing when a byte of it cannot be read or it runs longer.
std::optional<std::string> checked_text(const char *p, std::size_t limit);

// How checked reads are made: through process_vm_readv, or, where a sandbox
// denies that call, by writing the bytes into a pipe (write() reports an
// unreadable address as EFAULT).
enum class ReadMethod { ProcessVm, Pipe, None };
ReadMethod read_method();

} // namespace zanbok
