// ostrel's screen pieces that its terminal and its file transfers both use: the normal colours
// and the one-line input.
#include "screen/screen.h"

#include "platform/console.h"

namespace ostrel {

void set_normal_colours() {
    pc::text_color(colour::light_grey);
    pc::text_background(colour::black);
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
