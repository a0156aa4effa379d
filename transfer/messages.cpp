// The two message lines of the transfer window, the mode line, outcomes and key questions.
#include <cstdio>

#include "platform/console.h"
#include "platform/session_log.h"
#include "platform/wintt.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {
// Writes the transfer window's messages and reads the user's answers. message_at draws in whatever
// colours are current, so callers set those first; show_mode_line brings its own.
constexpr uint8_t blue = 1, yellow = 14;
} // namespace

void message_at(int column, int row, std::string_view text) {
    uint8_t attr = pc::text_attr();
    // The low four bits are the foreground and the next three the background, so 0x1F gives 15 on
    // 1; the top bit is dropped.
    pc::write_at(column, row, attr & 0x0F, (attr >> 4) & 0x07, text);
}

void clear_message_lines() {
    std::string blanks(60 - 23 + 1, ' ');
    message_at(23, 11, blanks);
    message_at(23, 12, blanks);
}

void show_mode_line(bool crc_mode) {
    pc::write_at(46, 8, yellow, blue, crc_mode ? "     CRC mode" : "Checksum mode");
}

std::string with_number(std::string_view text, long number) {
    char digits[24];
    // Pads to four columns, so 7 becomes three blanks and a 7; a longer number widens the text.
    std::snprintf(digits, sizeof digits, "%4ld", number);
    return std::string(text) + digits;
}

void wait_for_key() {
    // An extended key arrives as 0 and then a scan code. Left unread, the second would answer the
    // next question.
    if (pc::read_key() == 0) pc::read_key();
}

uint8_t read_choice(std::string_view accepted) {
    for (;;) {
        uint8_t key = pc::read_key();
        if (key == 0) { // an extended key: drop its scan code too
            pc::read_key();
            continue;
        }
        // Small letters are folded first, so accepted must hold capitals.
        if (key >= 'a' && key <= 'z') key = uint8_t(key - 'a' + 'A');
        if (accepted.find(char(key)) != std::string_view::npos) return key;
    }
}

void log_transfer(const TransferState& state, std::string_view protocol, std::string_view direction,
                  std::string_view outcome) {
    pc::session_log_transfer(protocol, direction, state.file_name, state.bytes, outcome);
}

void show_outcome(bool ok) {
    clear_message_lines();
    message_at(25, 11,
               ok ? "Success!  File transfer completed." : "Transfer ended!  Error or disk full");
    message_at(25, 12, "Press any key to continue ...");
    wait_for_key();
}

} // namespace ostrel
