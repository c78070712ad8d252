// Reads a fuzz input as a stream of small values; past the end every value is
// zero, so any input decodes to something.
#ifndef ZANBOK_FUZZ_INPUT_H
#define ZANBOK_FUZZ_INPUT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }

    uint8_t u8()
    {
        if (left_ == 0)
            return 0;
        left_--;
        return *data_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
    double f64()
    {
        uint64_t bits = u32() | static_cast<uint64_t>(u32()) << 32;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // Up to `n` bytes, fewer at the end of the input.
    std::string bytes(size_t n)
    {
        n = n < left_ ? n : left_;
        std::string s(reinterpret_cast<const char *>(data_), n);
        data_ += n;
        left_ -= n;
        return s;
    }
    std::string rest() { return bytes(left_); }

private:
    const uint8_t *data_;
    size_t left_;
};

// A broken promise: print it and abort, which libFuzzer and the replay report.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif
