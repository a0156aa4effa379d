// Byte strings, the files that hold them and the text on the screen, for the transfer tests.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/video.h"

using Bytes = std::vector<uint8_t>;

inline Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out)
        b = uint8_t(gen());
    return out;
}

inline void write_file(const std::string& name, const Bytes& data) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), long(data.size()));
}

inline Bytes read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// length characters of the text screen from (column, row).
inline std::string screen_text(int column, int row, size_t length) {
    std::string text;
    const uint8_t* cell = pc::video_memory() + (row - 1) * 160 + (column - 1) * 2;
    for (size_t i = 0; i < length; ++i)
        text += char(cell[2 * i]);
    return text;
}
