// The PC keyboard table: each key's words plain, with Shift, with Ctrl and with Alt, as the BIOS
// gives them; the words of characters, Ctrl and Alt letters and key-script names come from it.
#include "platform/keys.h"

#include <array>
#include <cctype>

namespace pc {
namespace {

// Builds two lookup tables at compile time and answers queries from them. Typed rows, letters and
// F keys are merged into one table indexed by key, and a second table, from character to word, is
// then derived from the first. key_for reads the first table under the current shifts; the
// character, Ctrl, Alt and name lookups end there too unless the character table or a bare
// character word answers. Nothing here changes at run time, so calls can come in any order.
struct KeyRow {
    PcKey key;
    uint16_t plain, shift, ctrl, alt; // 0: no word
};

// Scan codes of the letters A..Z.
constexpr uint8_t letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Every key but the letters and the F keys, which follow rules (below). The keypad's plain words
// are those with Num Lock off; its shifted words the digits.
constexpr KeyRow rows[] = {
    {PcKey::esc, 0x011B, 0x011B, 0x011B, 0x0100},
    {PcKey::backquote, 0x2960, 0x297E, 0, 0x2900},
    {PcKey::digit_1, 0x0231, 0x0221, 0, 0x7800},
    {PcKey::digit_2, 0x0332, 0x0340, 0x0300, 0x7900},
    {PcKey::digit_3, 0x0433, 0x0423, 0, 0x7A00},
    {PcKey::digit_4, 0x0534, 0x0524, 0, 0x7B00},
    {PcKey::digit_5, 0x0635, 0x0625, 0, 0x7C00},
    {PcKey::digit_6, 0x0736, 0x075E, 0x071E, 0x7D00},
    {PcKey::digit_7, 0x0837, 0x0826, 0, 0x7E00},
    {PcKey::digit_8, 0x0938, 0x092A, 0, 0x7F00},
    {PcKey::digit_9, 0x0A39, 0x0A28, 0, 0x8000},
    {PcKey::digit_0, 0x0B30, 0x0B29, 0, 0x8100},
    {PcKey::minus, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {PcKey::equals, 0x0D3D, 0x0D2B, 0, 0x8300},
    {PcKey::backspace, 0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    {PcKey::tab, 0x0F09, 0x0F00, 0x9400, 0xA500},
    {PcKey::left_bracket, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},
    {PcKey::right_bracket, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
    {PcKey::enter, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    {PcKey::semicolon, 0x273B, 0x273A, 0, 0x2700},
    {PcKey::quote, 0x2827, 0x2822, 0, 0x2800},
    {PcKey::backslash, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
    {PcKey::comma, 0x332C, 0x333C, 0, 0x3300},
    {PcKey::period, 0x342E, 0x343E, 0, 0x3400},
    {PcKey::slash, 0x352F, 0x353F, 0, 0x3500},
    {PcKey::space, 0x3920, 0x3920, 0x3920, 0x3920},
    {PcKey::ins, 0x5200, 0x5200, 0x9200, 0xA200},
    {PcKey::home, 0x4700, 0x4700, 0x7700, 0x9700},
    {PcKey::pgup, 0x4900, 0x4900, 0x8400, 0x9900},
    {PcKey::del, 0x5300, 0x5300, 0x9300, 0xA300},
    {PcKey::end, 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {PcKey::pgdn, 0x5100, 0x5100, 0x7600, 0xA100},
    {PcKey::up, 0x4800, 0x4800, 0x8D00, 0x9800},
    {PcKey::left, 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {PcKey::down, 0x5000, 0x5000, 0x9100, 0xA000},
    {PcKey::right, 0x4D00, 0x4D00, 0x7400, 0x9D00},
    {PcKey::pad_0, 0x5200, 0x5230, 0x9200, 0},
    {PcKey::pad_1, 0x4F00, 0x4F31, 0x7500, 0},
    {PcKey::pad_2, 0x5000, 0x5032, 0x9100, 0},
    {PcKey::pad_3, 0x5100, 0x5133, 0x7600, 0},
    {PcKey::pad_4, 0x4B00, 0x4B34, 0x7300, 0},
    {PcKey::pad_5, 0x4C00, 0x4C35, 0x8F00, 0},
    {PcKey::pad_6, 0x4D00, 0x4D36, 0x7400, 0},
    {PcKey::pad_7, 0x4700, 0x4737, 0x7700, 0},
    {PcKey::pad_8, 0x4800, 0x4838, 0x8D00, 0},
    {PcKey::pad_9, 0x4900, 0x4939, 0x8400, 0},
    {PcKey::pad_dot, 0x5300, 0x532E, 0x9300, 0},
    {PcKey::pad_slash, 0x352F, 0x352F, 0x9500, 0xA400},
    {PcKey::pad_star, 0x372A, 0x372A, 0x9600, 0x3700},
    {PcKey::pad_minus, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    {PcKey::pad_plus, 0x4E2B, 0x4E2B, 0x9000, 0x4E00},
    {PcKey::pad_enter, 0x1C0D, 0x1C0D, 0x1C0A, 0xA600},
};

// The whole table, indexed by key.
constexpr std::array<KeyRow, pc_key_count> table = [] {
    // Starts zeroed, so a key that nothing below fills in has no word under any shift.
    std::array<KeyRow, pc_key_count> t{};
    // Each row is placed by its own key, so the order of rows does not matter; if a key were
    // listed twice, the later row would win.
    for (const KeyRow& r : rows)
        t[size_t(r.key)] = r;
    // Needs the enum to keep a..z consecutive and in step with letter_scan. For i = 2, the letter
    // c with scan code 0x2E, the words are 0x2E63, 0x2E43, 0x2E03 and 0x2E00.
    for (int i = 0; i < 26; ++i) {
        uint8_t s = letter_scan[i];
        t[size_t(PcKey::a) + i] = {PcKey(int(PcKey::a) + i), key_word(s, uint8_t('a' + i)),
                                   key_word(s, uint8_t('A' + i)), key_word(s, uint8_t(i + 1)),
                                   key_word(s, 0)};
    }
    // F1..F10 are 59..68, with Shift 84..93, Ctrl 94..103, Alt 104..113; F11 and F12 came later
    // and were given 133..140.
    for (int n = 1; n <= 10; ++n)
        t[size_t(f_key(n))] = {
            f_key(n), key_word(uint8_t(scan::f1 + n - 1), 0), key_word(uint8_t(0x54 + n - 1), 0),
            key_word(uint8_t(0x5E + n - 1), 0), key_word(uint8_t(0x68 + n - 1), 0)};
    // The F1..F10 sums cannot be stretched to these two: Shift with F11 would give 84 + 10 = 94,
    // which is already Ctrl with F1.
    t[size_t(PcKey::f11)] = {PcKey::f11, 0x8500, 0x8700, 0x8900, 0x8B00};
    t[size_t(PcKey::f12)] = {PcKey::f12, 0x8600, 0x8800, 0x8A00, 0x8C00};
    return t;
}();

// The keypad keys whose plain and shifted words differ, so the only ones Num Lock can affect. The
// range test needs pad_0 to pad_9 to stay together in the enum.
constexpr bool is_pad_digit(PcKey k) {
    return (k >= PcKey::pad_0 && k <= PcKey::pad_9) || k == PcKey::pad_dot;
}

// The key word of each character the main block types plain or with Shift (0 where none does).
constexpr std::array<uint16_t, 128> char_words = [] {
    std::array<uint16_t, 128> w{};
    for (const KeyRow& r : table) {
        if (r.key >= PcKey::ins) continue; // the cursor block and the keypad copy other keys
        for (uint16_t word : {r.plain, r.shift}) {
            uint8_t ch = word & 0xFF;
            // A low byte of 0 means the key types no character, as with Shift-Tab (0x0F00). The
            // first key in enum order that types a character keeps it.
            if (ch && ch < 128 && !w[ch]) w[ch] = word;
        }
    }
    return w;
}();

struct NamedKey {
    const char* name;
    PcKey key;
};
// The key script parser tests its own tags (wait, snap, Break) before these names, so a key given
// one of those names could not be reached from a script.
constexpr NamedKey named_keys[] = {
    {"Enter", PcKey::enter}, {"Esc", PcKey::esc},     {"Backspace", PcKey::backspace},
    {"Tab", PcKey::tab},     {"Up", PcKey::up},       {"Down", PcKey::down},
    {"Left", PcKey::left},   {"Right", PcKey::right}, {"PgUp", PcKey::pgup},
    {"PgDn", PcKey::pgdn},   {"Home", PcKey::home},   {"End", PcKey::end},
    {"Ins", PcKey::ins},     {"Del", PcKey::del},
};

} // namespace

// Alt wins over Ctrl, and Ctrl over Shift. A combination without a word gives 0 and does not fall
// back to the plain word.
uint16_t key_for(PcKey key, KeyShifts shifts) {
    if (int(key) >= pc_key_count) return 0;
    const KeyRow& r = table[size_t(key)];
    if (shifts.alt) return r.alt;
    if (shifts.ctrl) return r.ctrl;
    bool shifted = shifts.shift;
    // Num Lock and Shift cancel out: pad_7 gives 0x4737 with either one alone, and 0x4700 with
    // both or neither.
    if (is_pad_digit(key) && shifts.num_lock) shifted = !shifted;
    return shifted ? r.shift : r.plain;
}

// Compares whole names without regard to case. The casts matter because std::tolower is undefined
// for negative values, which a plain char above 127 can have.
bool same_key_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

uint16_t key_for_char(uint8_t ch) {
    if (ch < 128 && char_words[ch]) return char_words[ch];
    // Reached only when no main block key types the character itself. So 3 becomes Ctrl-C, 0x2E03,
    // while 9 has already been answered by Tab as 0x0F09.
    if (ch >= 1 && ch <= 26) return key_for(letter_key(char('a' + ch - 1)), with_ctrl);
    return key_word(0, ch); // typed on the numeric pad with Alt
}

uint16_t key_for_ctrl(char letter) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) return 0;
    return key_for(letter_key(letter), with_ctrl);
}

// The word has a zero character byte, so only its scan code tells the letter: c gives 0x2E00.
uint16_t key_for_alt(char letter) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) return 0;
    return key_for(letter_key(letter), with_alt);
}

// An unknown name gives nullopt, not 0. The fixed names are tried first, because any other name of
// two or more characters that starts with F is settled in the F key branch.
std::optional<uint16_t> key_for_name(std::string_view name) {
    for (const NamedKey& k : named_keys)
        if (same_key_name(name, k.name)) return key_for(k.key);
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        std::string_view n = name.substr(1);
        if (n.size() > 2) return std::nullopt; // F1..F10: longer numbers are no key (nor read)
        int v = 0;
        for (char c : n) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        // Leading zeros pass, so F07 is F7; F0 and F12 are refused.
        if (v >= 1 && v <= 10) return key_for(f_key(v));
        return std::nullopt;
    }
    // The exact length is tested first, so that index 5 is inside the name. Ctrl-1 fails the
    // letter test and ends as nullopt.
    if (name.size() == 6 && std::isalpha(static_cast<unsigned char>(name[5]))) {
        if (same_key_name(name.substr(0, 5), "Ctrl-")) return key_for_ctrl(name[5]);
    }
    if (name.size() == 5 && same_key_name(name.substr(0, 4), "Alt-") &&
        std::isalpha(static_cast<unsigned char>(name[4])))
        return key_for_alt(name[4]);
    return std::nullopt;
}

} // namespace pc
