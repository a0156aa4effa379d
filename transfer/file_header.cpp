// The name and size of a batch file's header, shared by the YMODEM and ZMODEM receivers.
#include "transfer/file_header.h"

#include <cstring>

namespace ostrel {

namespace {

bool is_blank(uint8_t c) {
    // Space and the range from tab to carriage return: the blanks scanf skips in the C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

FileHeader parse_file_header(const uint8_t* data, size_t length, SizeText text) {
    FileHeader header;
    const char* chars = reinterpret_cast<const char*>(data);
    size_t name_length = ::strnlen(chars, length);
    header.name.assign(chars, name_length);
    header.name_ended = name_length < length;
    // With no NUL the name took all the data, so nothing is left to hold a size.
    if (!header.name_ended) return header;
    size_t at = name_length + 1;
    bool negative = false;
    if (text == SizeText::scanned) {
        while (at < length && is_blank(data[at]))
            ++at;
        if (at < length && (data[at] == '+' || data[at] == '-')) negative = data[at++] == '-';
    }
    bool digits = false;
    uint64_t size = 0;
    for (; at < length && data[at] >= '0' && data[at] <= '9'; ++at) {
        digits = true;
        unsigned digit = unsigned(data[at] - '0');
        // Testing before multiplying avoids wraparound: after 1844674407370955161 a 5 still fits,
        // a 6 gives UINT64_MAX, and further digits leave it there.
        size = size > (UINT64_MAX - digit) / 10 ? UINT64_MAX : size * 10 + digit;
    }
    // "-0" still counts as size 0, while "-5" or a field without digits leaves the size unset.
    if (digits && (!negative || size == 0)) header.size = size;
    return header;
}

} // namespace ostrel
