// notavo: the message board, the board-full notice, the beep and the key buffer.
#include "messages/notavo.h"

#include <algorithm>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wintt.h"

namespace notavo {

namespace {
constexpr uint8_t black = 0, red = 4, green = 2, light_grey = 7, yellow = 14, white = 15;
constexpr int board_first_row = 9; // the header; slot k is on row 9 + k
} // namespace

void BoardLine::assign(std::string_view text) {
    const size_t n = std::min(text.size(), capacity);
    std::copy_n(text.data(), n, chars.data());
    length = uint8_t(n);
}

void beep() {
    pc::sound(200);
    pc::delay_ms(20);
    pc::no_sound();
    pc::delay_ms(55);
    pc::sound(400);
    pc::delay_ms(40);
    pc::no_sound();
    pc::delay_ms(20);
}

void clear_key_buffer() {
    pc::bda_write16(pc::bda_kb_tail, pc::bda_read16(pc::bda_kb_head));
}

void show_board() {
    pc::window_open(10, 5, 74, 22, red, black, 2);
    pc::write_at(26, 7, yellow, black, "IMPORTANT MESSAGES - PLEASE CALL!");
    pc::write_at(14, board_first_row, green, black, board[0].text());
    for (int k = 1; k <= board_slots; ++k)
        pc::write_at(14, board_first_row + k, light_grey, black, board[size_t(k)].text());
    beep();
    int k = 1;
    while (k <= board_slots && !board[size_t(k)].is_free())
        ++k;
    pc::write_at(23, 21, light_grey, black, "Type a message or press ENTER to quit.");
    if (k <= board_slots) {
        pc::write_at(14, board_first_row + k, white, black, board[11].text());
        const std::string text = read_field(14, board_first_row + k, int(BoardLine::capacity));
        board[size_t(k)].assign(text.empty() ? board[11].text() : std::string_view(text));
    } else {
        // No free slot (Esc on a full board): a line is still taken, and dropped.
        read_field(14, 20, int(BoardLine::capacity));
    }
    clear_key_buffer();
    pc::window_close();
}

void show_full_notice() {
    pc::window_open(16, 7, 68, 12, red, black, 2);
    pc::write_at(20, 8, yellow, black, " Message area is full!  Leave a hand-written");
    pc::write_at(20, 9, yellow, black, " note if you will.  Thanks for your help!");
    pc::write_at(23, 11, white, black, "      Press any key to continue...     ");
    beep();
    beep();
    // One whole key: the scan code after an extended key's 0 is taken too, so that F1 pressed
    // to continue does not open the notice again.
    if (pc::read_key() == 0) pc::read_key();
    clear_key_buffer();
    pc::window_close();
}

} // namespace notavo
