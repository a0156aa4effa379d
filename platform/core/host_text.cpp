// Control characters made visible in text for the host's user.
#include "platform/host_text.h"

#include <cstdint>
#include <cstdio>

namespace pc {
namespace {

// The length of the valid UTF-8 sequence at the start of s that is no C1 control, or 0.
size_t printable_sequence(std::string_view s) {
    uint8_t b = uint8_t(s[0]);
    size_t length = b >= 0xF0 ? (b <= 0xF4 ? 4 : 0) : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (length == 0 || s.size() < length) return 0;
    uint32_t code = b & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        uint8_t c = uint8_t(s[i]);
        if ((c & 0xC0) != 0x80) return 0;
        code = code << 6 | (c & 0x3F);
    }
    static constexpr uint32_t lowest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code <= 0x9F) return 0; // C1
    return length;
}

} // namespace

std::string visible_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint8_t b = uint8_t(text[i]);
        if (b < 0x20 || b == 0x7F) {
            out += '^';
            out += char(b == 0x7F ? '?' : b + 0x40);
            ++i;
        } else if (b < 0x80) {
            out += char(b);
            ++i;
        } else if (size_t n = printable_sequence(text.substr(i))) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
            ++i;
        }
    }
    return out;
}

} // namespace pc
