// The header that names a file of a batch, in YMODEM's block 0 and in ZMODEM's ZFILE data: the
// name, a NUL, then the size in decimal and further fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct FileHeader {
    std::string name;             // up to the first NUL, or all of the data when there is none
    bool name_ended = false;      // a NUL ends the name within the data
    std::optional<uint64_t> size; // none when no size can be read; a larger one is UINT64_MAX
};

// How the size may be written: its digits right after the NUL (YMODEM), or as scanf reads a
// number, after blanks and with a sign (ZMODEM; a size below zero is none).
enum class SizeText { digits, scanned };

FileHeader parse_file_header(const uint8_t* data, size_t length, SizeText text);

} // namespace ostrel
