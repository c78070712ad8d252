// The errors that end a zanbok command, one type for each boundary a command
// crosses; main() prints what() of any of them and ends with status 2. A
// module that cannot be loaded is the loader's ModuleError. A cell that cannot
// be computed holds an error value (#VALUE!, #NAME? ...) and throws nothing.
#pragma once

#include <stdexcept>

namespace zanbok {

// Reading a sheet: its file, its CSV text, or a limit of a sheet it passes.
// what() says where (a line and column of the text, or the sheet's size).
class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Computing a sheet or a formula as a whole: a formula of zanbok eval that
// does not parse, or a sheet past a limit of its computation (the links of
// its ranges, the text its formulas compute).
class ComputeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writing the result: what() names the file and the cause.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zanbok
