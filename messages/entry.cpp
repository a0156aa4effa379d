// notavo: the owner's screen and the one-line field input.
#include "messages/notavo.h"

#include "platform/console.h"
#include "platform/wintt.h"

namespace notavo {

namespace {

constexpr uint8_t black = 0, red = 4, light_grey = 7, yellow = 14, white = 15;
constexpr uint8_t key_backspace = 8, key_enter = 13;
constexpr int away_line_max = 45;
constexpr std::string_view away_field = "_____________________________________________"; // 45
constexpr std::string_view owner_notice = "Visitors: F1 posts a note.  Owner: Esc quits.";

void put_at(int column, int row, uint8_t ch) {
    pc::goto_xy(column, row);
    pc::put_char(ch);
}

} // namespace

// The count, not the text's length, decides the end, and the loop stops as soon as it reaches the
// maximum, without Enter: from column 20 with maximum 45, the character put in column 64 ends the
// input.
std::string read_field(int column, int row, int maximum) {
    std::string text;
    int count = 0;
    int position = column;
    pc::goto_xy(column, row);
    uint8_t code;
    do {
        code = pc::read_key();
        if (code >= 32 && code <= 127) {
            // The position is set again for each character because writing '_' after a Backspace
            // moves the cursor past the erased cell.
            pc::goto_xy(position, row);
            pc::put_char(code);
            if (text.size() < BoardLine::capacity) text += char(code);
            ++count;
            ++position;
        } else if (code == key_backspace) {
            // At count 0 the position stays on the first column, so Backspace cannot leave the
            // field. After "ab" from column 20, it goes from 22 to 21 and leaves "a".
            if (count > 0) {
                --count;
                --position;
            }
            pc::goto_xy(position, row);
            pc::put_char('_');
            if (!text.empty()) text.pop_back();
        }
    } while (code != key_enter && count != maximum);
    return text;
}

void owner_entry() {
    pc::clear_window();
    x_shift = y_shift = 0;
    box_colour = 1;

    pc::text_color(red);
    for (int column = 16; column <= 68; ++column) {
        put_at(column, 7, 0xCD); // ═
        put_at(column, 15, 0xCD);
    }
    for (int row = 8; row <= 14; ++row) {
        put_at(16, row, 0xBA); // ║
        put_at(68, row, 0xBA);
    }
    // The corners come after the edges, whose loop also covers columns 16 and 68.
    put_at(16, 7, 0xC9);  // ╔
    put_at(68, 7, 0xBB);  // ╗
    put_at(16, 15, 0xC8); // ╚
    put_at(68, 15, 0xBC); // ╝

    pc::text_color(white);
    pc::write_at(26, 9, yellow, black, "TYPE IN A MESSAGE OR PRESS ENTER:");
    pc::goto_xy(20, 11);
    pc::put_text(away_field);
    pc::goto_xy(20, 12);
    pc::put_text(away_field);
    pc::goto_xy(20, 14);
    pc::text_color(light_grey);
    pc::put_text(owner_notice);
    // Typed characters take the console colour, so white must be restored before the fields are
    // read.
    pc::text_color(white);

    away_line_1 = read_field(20, 11, away_line_max);
    away_line_2 = read_field(20, 12, away_line_max);

    // The parts make 56 + 61 + 50 = 167 characters. scroll_prompt indexes the first 47 unchecked,
    // so the text must not get shorter than that; the 50 closing blanks outrun the 47-column
    // strip, leaving it empty at the end of a pass.
    prompt_text = "Press F1 to post a message.  Thanks for your help! ...  ";
    prompt_text += "       Press F1 to post a message.  Thanks for your help! ...";
    prompt_text += std::string(50, ' ');
    pc::clear_window();
}

} // namespace notavo
