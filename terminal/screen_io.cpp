// The terminal's small screen helpers: console windows, status bar, key pairs, clearing a row.
#include "platform/console.h"
#include "platform/wintt.h"
#include "terminal/ostrel.h"

namespace ostrel {

// Small helpers that keep the status bar apart from the scrolling text and turn console keys into
// pairs. The terminal area starts below row 1, so cursor positions inside it count from screen row
// 2.
const std::string_view status_bar_text = " F1-Help \xB3 2-Dial \xB3 3-Send \xB3 4-Recv \xB3 5-Hang "
                                         "\xB3 6-Dos \xB3 7-Brk \xB3 8-Host \xB3"
                                         " 9-Quit ";

void use_full_screen() {
    pc::console_window(1, 1, 80, 25);
}

void use_terminal_area() {
    pc::console_window(1, 2, 80, 25);
    pc::goto_xy(1, 1);
}

void draw_status_bar() {
    // The bar's text ends at column 79; these two blanks colour column 80 as well.
    pc::write_at(79, 1, colour::white, colour::blue, "  ");
    pc::write_at(1, 1, colour::white, colour::blue, status_bar_text);
    set_normal_colours();
}

KeyPair read_key_pair() {
    uint8_t c = pc::read_key();
    if (c != 0) return {c, 0};
    // A zero announces an extended key, so the second read takes its scan code, which would
    // otherwise arrive as a typed character.
    return {0, pc::read_key()};
}

void clear_row(int row) {
    pc::text_background(colour::black);
    for (int column = 1; column <= 79; ++column) {
        pc::goto_xy(column, row);
        pc::put_char(' ');
    }
}

} // namespace ostrel
