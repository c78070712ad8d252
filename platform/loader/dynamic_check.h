// The loader's check of a module's dynamic section, read from the file before
// dlopen: every table the system's dynamic loader reads or writes through must
// lie in the module's loaded segments, since it trusts them and crashes when
// they do not.
#ifndef ZANBOK_LOADER_DYNAMIC_CHECK_H
#define ZANBOK_LOADER_DYNAMIC_CHECK_H

#include <link.h>

#include <string>
#include <vector>

namespace zanbok {

// What is wrong with the dynamic section of the module open as `fd`, whose
// program headers are `phdr` (already checked against the file's size), or
// an empty text when nothing is.
std::string dynamic_section_problem(int fd, const std::vector<ElfW(Phdr)> &phdr);

} // namespace zanbok

#endif
