// BIOS key words of the PC keyboard for the keys the back ends and key scripts produce.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

constexpr uint16_t key_word(uint8_t scan, uint8_t ch) {
    return uint16_t(scan << 8 | ch);
}

namespace scan {
constexpr uint8_t esc = 0x01, backspace = 0x0E, tab = 0x0F, enter = 0x1C;
constexpr uint8_t f1 = 59, f10 = 68; // F1..F10 are 59..68
constexpr uint8_t home = 71, up = 72, pgup = 73, left = 75, right = 77, end = 79, down = 80,
                  pgdn = 81, ins = 82, del = 83;
} // namespace scan

// Key word of a printable character (code page 437 byte) as the US keyboard gives it.
uint16_t key_for_char(uint8_t ch);
// Ctrl+letter (letter 'A'..'Z'): character 1..26 with the letter's scan code.
uint16_t key_for_ctrl(char letter);
// Alt+letter: character 0 with the letter's scan code (Alt-Q 16 ... Alt-M 50).
uint16_t key_for_alt(char letter);
// Named keys of key scripts and back ends: "Enter", "Esc", "Backspace", "Tab", "F1".."F10",
// "Up", "Down", "Left", "Right", "PgUp", "PgDn", "Home", "End", "Ins", "Del", "Ctrl-A".."Ctrl-Z",
// "Alt-A".."Alt-Z". "Break" is not a key word (see bios_break_typed).
std::optional<uint16_t> key_for_name(std::string_view name);

// Whether two key-script names are the same, letters compared in any case ("f1" is "F1").
bool same_key_name(std::string_view a, std::string_view b);

} // namespace pc
