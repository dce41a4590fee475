// The checksum of a variable's stored values (io/infile.hpp): the sum modulo
// 2^64 of their bit patterns taken as unsigned integers.
#include <bit>
#include <cstdio>

#include "io/infile.hpp"

namespace io::checksum {

// The sum wraps modulo 2^64, so the order of the values does not matter and n = 0 gives 0. Bit
// patterns are added, not numbers: 0.0 and -0.0 count differently.
std::uint64_t of(const double* v, std::int64_t n) {
    std::uint64_t s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += std::bit_cast<std::uint64_t>(v[i]);
    return s;
}
std::uint64_t of(const std::int32_t* v, std::int64_t n) {
    std::uint64_t s = 0;
    // Going through the unsigned type of the same width avoids sign extension: -1 adds 4294967295,
    // not 2^64 - 1.
    for (std::int64_t i = 0; i < n; ++i) s += std::bit_cast<std::uint32_t>(v[i]);
    return s;
}
std::uint64_t of(const std::int16_t* v, std::int64_t n) {
    std::uint64_t s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += std::bit_cast<std::uint16_t>(v[i]);
    return s;
}
std::uint64_t of(const char* v, std::int64_t n) {
    std::uint64_t s = 0;
    for (std::int64_t i = 0; i < n; ++i) s += static_cast<unsigned char>(v[i]);
    return s;
}

std::string hex(std::uint64_t sum) {
    char b[17];
    // Zero padding gives the 16 digits parse() insists on: 255 becomes 00000000000000ff.
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(sum));
    return b;
}

// Accepts only the form hex() writes; uppercase digits or another length fail, and `sum` is then
// left unchanged.
bool parse(const std::string& text, std::uint64_t& sum) {
    if (text.size() != 16) return false;
    std::uint64_t s = 0;
    for (const char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d < 0) return false;
        s = s << 4 | static_cast<std::uint64_t>(d);
    }
    sum = s;
    return true;
}

}  // namespace io::checksum
