// dravix: frames, chart, menu and notice line.
#include <cstdio>

#include "platform/console.h"
#include "platform/wintt.h"
#include "printcodes/dravix.h"

namespace dravix {

// Draws the 80-column text screen: the framed code chart at the left, the slot menu and
// instructions at the right, and a notice line below them. draw_screen paints the whole and resets
// the chart position, while the smaller functions repaint one part from the state kept here. The
// sending code shares that state: it sets printer_problem and calls show_notice to display it.
CodeTable codes = empty_table();
int chart_top = 0;
int marker_row = chart_first_row;
int selected_code = 0;
std::string printer_problem;
bool save_failed = false;

using namespace colour;

namespace {

constexpr char title[] = "D  R  A  V  I  X             v.1.0";
constexpr const char* instructions[3] = {
    "Instructions: Use this utility to send custom control codes to",
    "your printer.  Type a letter and press Enter to send a control",
    "code or type a letter and press Esc to edit.  Use Esc to quit.",
};
constexpr int notice_column = 8, notice_row = 24;
constexpr char diamond = '\x04';

void put_at(int column, int row, uint8_t ch) {
    pc::goto_xy(column, row);
    pc::put_char(ch);
}

} // namespace

const char* const slot_labels[slot_count] = {
    "<A> Compressed .......  ", "<B> Expanded .........  ", "<C> Elite ............  ",
    "<D> Proportional .....  ", "<E> Italics ..........  ", "<F> Emphasized .......  ",
    "<G> Double Strike ....  ", "<H> Underline ........  ", "<I> Double Space .....  ",
    "<J> Custom Control ...  ",
};

// \xB3 is the single vertical line of code page 437.
const std::string_view key_line =
    " Letter+Enter = send code  \xB3  Letter+Esc = edit  \xB3  Esc = exit  ";
const std::string_view edit_key_line =
    "  EDIT: Arrows to move  \xB3  Enter to select  \xB3  Esc to end entry ";

std::string edit_prompt(int slot) {
    std::string text = "  <";
    text += char('A' + slot);
    text += "> Control Code:";
    // The padding makes the prompt as wide as the two key lines, 64 characters, which is also the
    // inner width of a frame from column 15 to 80.
    text.resize(64, ' ');
    return text;
}

std::string decimal(int value) {
    return std::to_string(value);
}

void draw_frame(int left, int top, int right, int bottom, uint8_t foreground, uint8_t background,
                bool divider) {
    pc::text_color(foreground);
    pc::text_background(background);
    for (int column = left + 1; column < right; ++column) {
        put_at(column, top, 0xCD); // ═
        put_at(column, bottom, 0xCD);
    }
    for (int row = top + 1; row < bottom; ++row) {
        put_at(left, row, 0xBA); // ║
        put_at(right, row, 0xBA);
        if (divider) put_at(left + 3, row, 0xB3); // │
    }
    // The junctions replace edge characters drawn by the loops above, so they have to come after
    // them.
    if (divider) {
        put_at(left + 3, top, 0xD1);    // ╤
        put_at(left + 3, bottom, 0xCF); // ╧
    }
    put_at(left, top, 0xC9);     // ╔
    put_at(right, top, 0xBB);    // ╗
    put_at(left, bottom, 0xC8);  // ╚
    put_at(right, bottom, 0xBC); // ╝
}

// chart_top must leave the last row at code 255 or below: beyond that the number would go on
// rising while the glyph wrapped round to 0.
void draw_chart() {
    pc::text_color(white);
    for (int i = 0; i < chart_rows; ++i) {
        const int code = chart_top + i;
        const int row = chart_first_row + i;
        char number[8];
        // Five characters from column 6 leave the cursor at column 11, the column the direct write
        // below uses for its glyph.
        std::snprintf(number, sizeof number, "%03d  ", code);
        pc::goto_xy(6, row);
        pc::put_text(number);
        if (code == 7) {
            pc::put_char(' '); // the bell is not rung for the chart
        } else if (code == 8 || code == 10 || code == 13) {
            // Teletype output would move the cursor for these; show their glyphs instead.
            const char glyph = char(code);
            pc::write_at(11, row, white, black, std::string_view(&glyph, 1));
        } else {
            pc::put_char(uint8_t(code));
        }
    }
    pc::text_color(yellow);
}

// Expects the cursor just after a slot label, at column 51. Five three-digit codes take 25 columns
// and leave it at 76, so the frame at column 80 is not reached.
void show_slot_codes(int slot) {
    for (uint8_t code : codes.slots[size_t(slot)]) {
        if (code != empty_code) pc::put_text(decimal(code));
        pc::put_text("  ");
    }
    // Blanks out to column 79, which removes digits left by a longer sequence and spares the
    // frame.
    while (pc::where_x() < 80)
        pc::put_char(' ');
}

void draw_menu() {
    pc::text_color(yellow);
    for (int slot = 0; slot < slot_count; ++slot) {
        pc::goto_xy(27, 6 + slot);
        pc::put_text(slot_labels[slot]);
        show_slot_codes(slot);
    }
    pc::text_color(white);
}

void show_notice() {
    std::string text;
    // A failed save hides a printer problem, and either one replaces the standing text.
    if (save_failed)
        text = "DRAVIX.CFG could not be written: this edit is not saved";
    else if (!printer_problem.empty())
        text = printer_problem; // names the printer and the reason
    else
        text = "Codes are saved in DRAVIX.CFG after every edit and sent to LPT1";
    // The room is 73 columns. Two diamonds and two spaces take 4, so text is cut at 69.
    constexpr size_t room = 80 - notice_column + 1; // columns 8..80
    if (text.size() > room - 4) text.resize(room - 4);
    std::string line = std::string(1, diamond) + " " + text + " " + diamond;
    // Padding to the full room wipes the end of a longer earlier notice.
    line.resize(room, ' ');
    pc::write_at(notice_column, notice_row, light_grey, black, line);
}

void draw_screen() {
    draw_frame(1, 2, 13, 23, cyan, black, true);
    // Reset before draw_chart, which reads chart_top; the marker row and selected code then both
    // stand for the chart's first line.
    chart_top = 0;
    marker_row = chart_first_row;
    selected_code = 0;
    draw_chart();
    draw_frame(15, 2, 80, 4, cyan, black, false);
    pc::write_at(37, 3, white, black, title);
    draw_frame(15, 17, 80, 23, cyan, black, false);
    show_notice();
    draw_menu();
    for (int i = 0; i < 3; ++i)
        pc::write_at(17, 18 + i, white, black, instructions[i]);
}

} // namespace dravix
