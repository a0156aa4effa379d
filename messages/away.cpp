// notavo: the away box, the scrolling invitation and the main sequence.
#include "messages/notavo.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/random.h"
#include "platform/wintt.h"

namespace notavo {

std::string away_line_1, away_line_2;
std::array<BoardLine, 12> board;
std::string prompt_text;
std::string marquee;
int x_shift = 0, y_shift = 0;
int colour_step = 1;
uint8_t box_colour = 1;
bool quit_flag = false;

namespace {

constexpr uint8_t black = 0, light_grey = 7, yellow = 14, white = 15;
constexpr uint8_t key_esc = 27, key_f1_scan = pc::scan::f1; // F1's scan code is also ';'
constexpr uint32_t step_ms = 150;
constexpr int strip_left = 19, strip_width = 47, strip_row = 13;
constexpr uint8_t colour_of_step[4] = {0, 1, 4, 5}; // blue, red, magenta
constexpr int x_places[3] = {0, -17, 14};
constexpr int y_places[3] = {0, -6, 8};

// The key check before each step of the invitation. Returns true when the pass must end (Esc).
bool key_check() {
    if (!pc::key_pressed()) return false;
    const uint8_t code = pc::read_key();
    if (code == key_esc) {
        quit_flag = true;
        show_board();
        return true;
    }
    if (code == key_f1_scan) {
        if (board[board_slots].is_free())
            show_board();
        else
            show_full_notice();
        clear_key_buffer();
    }
    return false;
}

} // namespace

void reset_state() {
    board[0] = BoardLine{};
    board[0].assign(board_header);
    for (size_t k = 1; k < board.size(); ++k) {
        board[k] = BoardLine{};
        board[k].assign(blank_line);
    }
    colour_step = 1;
    box_colour = colour_of_step[1];
    quit_flag = false;
}

void scroll_prompt() {
    marquee.clear();
    size_t next = 0;
    for (int p = strip_width; p >= 1; --p) {
        if (key_check()) return;
        ++next;
        marquee += prompt_text[next - 1];
        pc::delay_ms(step_ms);
        pc::write_at(18 + p + x_shift, strip_row + y_shift, yellow, black, marquee);
    }
    for (size_t p = strip_width + 1; p <= prompt_text.size(); ++p) {
        if (key_check()) return;
        marquee.erase(0, 1);
        marquee += prompt_text[p - 1];
        pc::delay_ms(step_ms);
        pc::write_at(strip_left + x_shift, strip_row + y_shift, yellow, black, marquee);
    }
    colour_step = colour_step == 3 ? 1 : colour_step + 1;
    box_colour = colour_of_step[colour_step];
}

void away_pass() {
    pc::cursor_off();
    pc::window_open(18 + x_shift, 7 + y_shift, 66 + x_shift, 15 + y_shift, light_grey, box_colour,
                    2);
    pc::write_at(37 + x_shift, 8 + y_shift, yellow, box_colour, "N O T A V O");
    pc::write_at(20 + x_shift, 10 + y_shift, white, box_colour, away_line_1);
    pc::write_at(20 + x_shift, 11 + y_shift, white, box_colour, away_line_2);
    for (int column = strip_left; column < strip_left + strip_width; ++column)
        pc::write_at(column + x_shift, strip_row + y_shift, yellow, black, " ");
    scroll_prompt();
    pc::window_close();
    pc::cursor_on();
}

void choose_next_place() {
    const int a = pc::random_draw(3);
    const int b = pc::random_draw(3);
    x_shift = x_places[a];
    y_shift = y_places[b];
}

// The program keeps the processor's interrupts enabled: nothing here shares state with an
// interrupt handler, and keys and the clock reach the program at its key checks and waits.
int notavo_run() {
    pc::text_mode_co80();
    pc::text_background(black);
    reset_state();
    owner_entry();
    do {
        away_pass();
        choose_next_place();
    } while (!quit_flag);
    pc::text_color(light_grey);
    pc::clear_window();
    return 0;
}

} // namespace notavo
