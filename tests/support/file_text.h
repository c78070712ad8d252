// A file's bytes as a string, for tests that compare what a run wrote; empty
// for a file that cannot be read.
#ifndef ZANBOK_TEST_FILE_TEXT_H
#define ZANBOK_TEST_FILE_TEXT_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string file_text(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#endif
