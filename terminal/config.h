// OSTREL.CFG: the terminal's settings record, exactly 79 bytes, integers little-endian.
//
//   offset size field
//   0      2    port          1..4 (COM1..COM4)
//   2      2    speed         bits per second
//   4      2    data_bits     7 or 8 (kept and shown; the line's word length follows the parity)
//   6      1    stop_bits     1 or 2
//   7      1    parity        'N', 'E' or 'O'
//   8      71   init_string   counted string: length byte, then 70 bytes (the rest zero-filled)
//
// In the initialisation string a lower-case 'm' stands for a carriage return.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

constexpr size_t config_record_size = 79;
constexpr size_t config_init_capacity = 70;
constexpr const char* config_file_name = "OSTREL.CFG";

struct TerminalConfig {
    uint16_t port = 1;
    uint16_t speed = 1200;
    uint16_t data_bits = 8;
    uint8_t stop_bits = 1;
    char parity = 'N';
    std::string init_string = "AT S7=30 S0=0 V1 E1 Q1 X1m"; // at most 70 characters
};

using ConfigRecord = std::array<uint8_t, config_record_size>;

// The record's bytes; text past 70 characters is cut, the filler after the text is zeros.
ConfigRecord encode_config(const TerminalConfig& config);
// The settings held in a record. A length byte above 70 counts as 70 (the record holds no more).
TerminalConfig decode_config(const ConfigRecord& record);

// Loads OSTREL.CFG from the current directory (opened for reading only). A file that cannot be
// opened gives the defaults; one that opens but cannot be read whole (shorter than 79 bytes) or
// closed ends the program with the run-time error report.
TerminalConfig load_config();
// Writes the record as the new OSTREL.CFG; any error ends the program with the run-time error
// report (a read-only file gives 5, a full disk 101) and leaves the old file as it was.
void save_config(const TerminalConfig& config);

// The speed as the setup screen shows it: "300 " (with a trailing blank), "1200", "2400",
// "9600"; any other value as its decimal number, padded with blanks to 4 characters.
std::string speed_text(uint16_t speed);

// The initialisation string as the modem is sent it: every lower-case 'm' becomes a carriage
// return (13); everything else (an upper-case 'M' included) is unchanged.
std::string modem_init_bytes(std::string_view init_string);

} // namespace ostrel
