// The PC keyboard: every key of the 101-key US keyboard and the BIOS key word it gives with Shift,
// Ctrl or Alt held. A key word is (scan code << 8) | character; an extended key (function,
// cursor and page keys, Alt combinations) has character 0.
//
// The words are those of the BIOS keyboard service for the enhanced keyboard (INT 16h function
// 10h), with one difference: the gray cursor block and the keypad's / and Enter give the words of
// the keys they copy (Up 4800 rather than 48E0, keypad Enter 1C0D), as function 0 gives them. The
// keys the 84-key keyboard lacks (F11, F12, Ctrl-Up, Alt-Up, ...) keep their words.
//
// Held together: Alt wins over Ctrl, Ctrl over Shift (the BIOS looks at them in that order).
// Num Lock turns the keypad's digit keys into their shifted meaning (the digit) and Shift turns
// them back. A combination the BIOS gives no word for (Ctrl-1, Alt with a keypad digit, which
// builds a character code instead) has word 0, and back ends type nothing for it.
//
// Index: key_word (a word from its parts), scan (named scan codes), PcKey and letter_key,
// digit_key, f_key, pad_digit_key (the keys), KeyShifts and key_for (the table), key_for_char,
// key_for_ctrl, key_for_alt (the words of characters and letters), key_for_name (key-script
// names).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

constexpr uint16_t key_word(uint8_t scan, uint8_t ch) {
    return uint16_t(scan << 8 | ch);
}

// Scan codes the programs compare with (the second code of an extended key).
namespace scan {
constexpr uint8_t esc = 0x01, backspace = 0x0E, tab = 0x0F, enter = 0x1C;
constexpr uint8_t f1 = 59, f10 = 68; // F1..F10 are 59..68
constexpr uint8_t home = 71, up = 72, pgup = 73, left = 75, right = 77, end = 79, down = 80,
                  pgdn = 81, ins = 82, del = 83;
} // namespace scan

// The keys: Esc and the F keys, the main block, the editing and cursor block, the keypad. Letters,
// digits, F keys and keypad digits are each in order, so letter_key, digit_key, f_key and
// pad_digit_key can count.
// clang-format off
enum class PcKey : uint8_t {
    esc,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    backquote, digit_0, digit_1, digit_2, digit_3, digit_4, digit_5, digit_6, digit_7, digit_8,
    digit_9, minus, equals, backspace,
    tab, left_bracket, right_bracket, backslash,
    semicolon, quote, enter,
    comma, period, slash,
    space,
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    // The gray editing and cursor block.
    ins, home, pgup, del, end, pgdn, up, left, down, right,
    // The numeric keypad (its digit keys are also the cursor keys).
    pad_0, pad_1, pad_2, pad_3, pad_4, pad_5, pad_6, pad_7, pad_8, pad_9, pad_dot,
    pad_slash, pad_star, pad_minus, pad_plus, pad_enter,
};
// clang-format on
constexpr int pc_key_count = int(PcKey::pad_enter) + 1;

// Letter 'A'..'Z' or 'a'..'z'; digit 0..9; F key 1..12; keypad digit 0..9.
constexpr PcKey letter_key(char letter) {
    return PcKey(int(PcKey::a) + ((letter | 0x20) - 'a'));
}
constexpr PcKey digit_key(int digit) {
    return PcKey(int(PcKey::digit_0) + digit);
}
constexpr PcKey f_key(int n) {
    return PcKey(int(PcKey::f1) + n - 1);
}
constexpr PcKey pad_digit_key(int digit) {
    return PcKey(int(PcKey::pad_0) + digit);
}

struct KeyShifts {
    bool shift = false, ctrl = false, alt = false, num_lock = false;
};
constexpr KeyShifts with_shift{true, false, false, false};
constexpr KeyShifts with_ctrl{false, true, false, false};
constexpr KeyShifts with_alt{false, false, true, false};

// The word the BIOS gives for key with shifts held; 0 when it gives none.
uint16_t key_for(PcKey key, KeyShifts shifts = {});

// Key word of a character (code page 437 byte) as the US keyboard types it: the key whose plain
// or shifted word carries it (Enter, Esc, Backspace and Tab for 13, 27, 8, 9), Ctrl+letter for
// 1..26, else character ch with scan code 0 (typed on the keypad with Alt).
uint16_t key_for_char(uint8_t ch);
// Ctrl+letter (letter 'A'..'Z', either case): character 1..26 with the letter's scan code; 0 for
// anything else.
uint16_t key_for_ctrl(char letter);
// Alt+letter: character 0 with the letter's scan code (Alt-Q 16 ... Alt-M 50); 0 for a non-letter.
uint16_t key_for_alt(char letter);
// Named keys of key scripts: "Enter", "Esc", "Backspace", "Tab", "F1".."F10", "Up", "Down",
// "Left", "Right", "PgUp", "PgDn", "Home", "End", "Ins", "Del", "Ctrl-A".."Ctrl-Z",
// "Alt-A".."Alt-Z", in any case. "Break" is not a key word (see bios_break_typed).
std::optional<uint16_t> key_for_name(std::string_view name);

// Whether two key-script names are the same, letters compared in any case ("f1" is "F1").
bool same_key_name(std::string_view a, std::string_view b);

} // namespace pc
