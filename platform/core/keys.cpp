// Key words of the US PC keyboard: printable characters, Ctrl and Alt letters, named keys.
#include "platform/keys.h"

#include <array>
#include <cctype>
#include <string>

namespace pc {
namespace {

// Scan codes of the letters A..Z.
constexpr uint8_t letter_scan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Scan code of each printable ASCII character (0x20..0x7E), shifted or not.
constexpr std::array<uint8_t, 95> printable_scan = [] {
    std::array<uint8_t, 95> t{};
    auto set = [&t](char c, uint8_t s) { t[size_t(c - 0x20)] = s; };
    for (int i = 0; i < 26; ++i) {
        set(char('a' + i), letter_scan[i]);
        set(char('A' + i), letter_scan[i]);
    }
    const char* digits = "1234567890";
    const char* shifted = "!@#$%^&*()";
    for (int i = 0; i < 10; ++i) {
        set(digits[i], uint8_t(2 + i));
        set(shifted[i], uint8_t(2 + i));
    }
    set(' ', 57);
    set('-', 12), set('_', 12), set('=', 13), set('+', 13);
    set('[', 26), set('{', 26), set(']', 27), set('}', 27);
    set(';', 39), set(':', 39), set('\'', 40), set('"', 40), set('`', 41), set('~', 41);
    set('\\', 43), set('|', 43), set(',', 51), set('<', 51), set('.', 52), set('>', 52);
    set('/', 53), set('?', 53);
    return t;
}();

struct NamedKey {
    const char* name;
    uint16_t word;
};
constexpr NamedKey named_keys[] = {
    {"Enter", key_word(scan::enter, 13)},
    {"Esc", key_word(scan::esc, 27)},
    {"Backspace", key_word(scan::backspace, 8)},
    {"Tab", key_word(scan::tab, 9)},
    {"Up", key_word(scan::up, 0)},
    {"Down", key_word(scan::down, 0)},
    {"Left", key_word(scan::left, 0)},
    {"Right", key_word(scan::right, 0)},
    {"PgUp", key_word(scan::pgup, 0)},
    {"PgDn", key_word(scan::pgdn, 0)},
    {"Home", key_word(scan::home, 0)},
    {"End", key_word(scan::end, 0)},
    {"Ins", key_word(scan::ins, 0)},
    {"Del", key_word(scan::del, 0)},
};

} // namespace

bool same_key_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

uint16_t key_for_char(uint8_t ch) {
    switch (ch) {
    case 13:
        return key_word(scan::enter, 13);
    case 27:
        return key_word(scan::esc, 27);
    case 8:
        return key_word(scan::backspace, 8);
    case 9:
        return key_word(scan::tab, 9);
    default:
        break;
    }
    if (ch >= 0x20 && ch <= 0x7E) return key_word(printable_scan[ch - 0x20], ch);
    if (ch >= 1 && ch <= 26) return key_word(letter_scan[ch - 1], ch);
    return key_word(0, ch); // typed on the numeric pad with Alt
}

uint16_t key_for_ctrl(char letter) {
    int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    if (i < 0 || i >= 26) return 0;
    return key_word(letter_scan[i], uint8_t(i + 1));
}

uint16_t key_for_alt(char letter) {
    int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    if (i < 0 || i >= 26) return 0;
    return key_word(letter_scan[i], 0);
}

std::optional<uint16_t> key_for_name(std::string_view name) {
    for (const NamedKey& k : named_keys)
        if (same_key_name(name, k.name)) return k.word;
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        std::string_view n = name.substr(1);
        if (n.size() > 2) return std::nullopt; // F1..F10: longer numbers are no key (nor read)
        int v = 0;
        for (char c : n) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        if (v >= 1 && v <= 10) return key_word(uint8_t(scan::f1 + v - 1), 0);
        return std::nullopt;
    }
    if (name.size() == 6 && std::isalpha(static_cast<unsigned char>(name[5]))) {
        if (same_key_name(name.substr(0, 5), "Ctrl-")) return key_for_ctrl(name[5]);
    }
    if (name.size() == 5 && same_key_name(name.substr(0, 4), "Alt-") &&
        std::isalpha(static_cast<unsigned char>(name[4])))
        return key_for_alt(name[4]);
    return std::nullopt;
}

} // namespace pc
