// The terminal's small screen helpers: colours, console windows, status bar, key pairs and
// the one-line input.
#include "platform/console.h"
#include "platform/wintt.h"
#include "terminal/ostrel.h"

namespace ostrel {

const std::string_view status_bar_text = " F1-Help \xB3 2-Dial \xB3 3-Send \xB3 4-Recv \xB3 5-Hang "
                                         "\xB3 6-Dos \xB3 7-Brk \xB3 8-Host \xB3"
                                         " 9-Quit ";

void set_normal_colours() {
    pc::text_color(colour::light_grey);
    pc::text_background(colour::black);
}

void use_full_screen() {
    pc::console_window(1, 1, 80, 25);
}

void use_terminal_area() {
    pc::console_window(1, 2, 80, 25);
    pc::goto_xy(1, 1);
}

void draw_status_bar() {
    pc::write_at(79, 1, colour::white, colour::blue, "  ");
    pc::write_at(1, 1, colour::white, colour::blue, status_bar_text);
    set_normal_colours();
}

KeyPair read_key_pair() {
    uint8_t c = pc::read_key();
    if (c != 0) return {c, 0};
    return {0, pc::read_key()};
}

void clear_row(int row) {
    pc::text_background(colour::black);
    for (int column = 1; column <= 79; ++column) {
        pc::goto_xy(column, row);
        pc::put_char(' ');
    }
}

std::string read_line_at(int column, int row, int max_length) {
    pc::text_color(colour::yellow);
    pc::text_background(colour::blue);
    pc::goto_xy(column, row);
    const int start_column = column;
    std::string text;
    if (max_length <= 0) return text;
    for (;;) {
        uint8_t c = pc::read_key();
        if (c == 13) break;
        if (c == 8) {
            if (column > start_column) {
                if (!text.empty()) text.pop_back();
                --column;
                pc::goto_xy(column, row);
                pc::put_char(' ');
            }
        } else {
            pc::goto_xy(column, row);
            pc::put_char(c);
            if (text.size() < 80) text.push_back(char(c));
            ++column;
        }
        if (column - start_column == max_length) break;
    }
    return text;
}

} // namespace ostrel
