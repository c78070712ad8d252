// A folder of one test's own, removed with everything in it when the test ends.
#ifndef ZANBOK_TEST_SCRATCH_H
#define ZANBOK_TEST_SCRATCH_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Makes a uniquely named folder under the system's temporary directory and removes it in the
// destructor, so the paths it hands out are good only while the Scratch object lives.
class Scratch {
public:
    Scratch()
    {
        std::string name = (std::filesystem::temp_directory_path() / "zanbok-test-XXXXXX").string();
        // mkdtemp replaces the X's in name itself, so dir_ is set only afterwards.
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder in " + name);
        dir_ = name;
    }
    ~Scratch()
    {
        // With an error code, a failed removal is reported there instead of thrown out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A copy would delete the same folder.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    const std::filesystem::path &dir() const { return dir_; }

    // Writes `bytes` to `name` in the folder and returns its path.
    std::string write(const std::string &name, const std::vector<char> &bytes) const
    {
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing first brings a buffered write error to light here.
        if (!out.flush())
            throw std::runtime_error("cannot write " + path(name));
        return path(name);
    }

private:
    std::filesystem::path dir_;
};

inline std::vector<char> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#endif
