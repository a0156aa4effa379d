// AT command lines of the built-in modem: the profile (settings and S registers), the parser of
// one command line and the result codes.
//
// A command line is the text between "AT" and the carriage return (S3), blanks removed by the
// parser. parse_command_line turns it into a list of ModemCommand records; the modem executes
// them in order (modem.cpp). Parsing is pure: no state, no I/O.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Number of S registers the modem keeps (S0..S99); others answer ERROR.
constexpr int modem_register_count = 100;

// The active settings. factory() is what Z and &F restore.
struct ModemProfile {
    bool echo = true;     // E: echo command-mode characters
    bool verbose = true;  // V: result codes as words (else digits)
    bool quiet = false;   // Q: no result codes at all
    int result_level = 4; // X0..X4: which result codes are told apart
    int dcd_mode = 1;     // &C0 carrier always on, &C1 carrier follows the call
    int dtr_mode = 2;     // &D0 ignore, &D1 command mode, &D2 hang up, &D3 hang up and reset
    std::array<uint8_t, modem_register_count> s{};

    static ModemProfile factory();

    uint8_t escape_char() const { return s[2]; }              // S2 ('+'; above 127: no escape)
    uint8_t cr_char() const { return s[3]; }                  // S3 line end
    uint8_t lf_char() const { return s[4]; }                  // S4 line feed of result codes
    uint8_t bs_char() const { return s[5]; }                  // S5 backspace
    uint32_t carrier_wait_ms() const { return s[7] * 1000u; } // S7 seconds
    uint32_t guard_ms() const { return s[12] * 20u; }         // S12 in fiftieths of a second
};

enum class CommandKind {
    basic,         // letter with optional number: E1, V0, H, X4 ...
    ampersand,     // &letter with optional number: &C1, &D2, &F ...
    backslash,     // \letter with optional number (accepted, no effect)
    percent,       // %letter with optional number (accepted, no effect)
    extended,      // +NAME... up to ';' or the end (accepted, no effect)
    register_set,  // Sn=v (or =v for the register last named)
    register_get,  // Sn? (or ? for the register last named)
    register_pick, // Sn alone: names the register for a later = or ?
    dial,          // D and the rest of the line
    answer,        // A (the rest of the line is ignored)
};

struct ModemCommand {
    CommandKind kind = CommandKind::basic;
    char letter = 0;           // upper case; for registers 'S'
    std::optional<int> number; // the digits after the letter, or the register number
    int value = 0;             // register_set: the value
    std::string dial;          // dial: the dial string as given (blanks removed)
};

// Parses the text after "AT". Returns nullopt for a malformed line (unknown command
// character, a number too long or out of range for its field, a missing value after '=').
std::optional<std::vector<ModemCommand>> parse_command_line(std::string_view text);

// What a dial string asks for: the digits to look up and the modifiers that matter here.
struct DialRequest {
    std::string digits;       // 0-9 only, in order
    bool redial_last = false; // L: the last number dialled
    bool valid = true;        // false: a character no dial string may hold
};
// Reads a dial string: digits are kept; T, P, W, ',', '@', '!', ';', 'R', '*', '#', A-D,
// blanks, '-', '(', ')', '.', '/' and '+' are taken and have no effect (the call is
// a data connection; there are no tones or pauses to make).
DialRequest read_dial_string(std::string_view dial);

enum class ResultCode : int {
    ok = 0,
    connect = 1,
    ring = 2,
    no_carrier = 3,
    error = 4,
    no_dialtone = 6,
    busy = 7,
    no_answer = 8,
};

// The bytes the modem sends for a result: nothing with Q1; "\r\nTEXT\r\n" with V1 (using S3
// and S4); "N\r" with V0. CONNECT carries rate_bps at X1 and above (0: no rate is known).
// Codes the X level does not tell apart are reported as the nearest one it does (BUSY and
// NO ANSWER as NO CARRIER below X3, NO DIALTONE as NO CARRIER at X0, X1 and X3).
std::string format_result(const ModemProfile& profile, ResultCode code, uint32_t rate_bps = 0);

// An information line (ATI, Sn?, &V): "\r\nTEXT\r\n" with V1, "TEXT\r\n" with V0. Q1 silences
// result codes only: what was asked for is still told.
std::string format_info(const ModemProfile& profile, std::string_view text);

} // namespace pc
