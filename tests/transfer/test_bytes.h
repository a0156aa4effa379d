// Byte strings and the files that hold them, for the transfer tests.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The same seed gives the same bytes on every run, since the sequence of mt19937 is fixed by the
// standard.
inline Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out)
        b = uint8_t(gen());
    return out;
}

// Replaces an old file whole; the temporary stream closes at the end of the statement.
inline void write_file(const std::string& name, const Bytes& data) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), long(data.size()));
}

// A file that cannot be opened reads as empty.
inline Bytes read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
