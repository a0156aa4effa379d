// dravix: the command prompt and the chart editor.
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/wintt.h"
#include "printcodes/dravix.h"

namespace dravix {

using namespace colour;

namespace {

// Runs the program's key loop: dravix_run sets up the screen and repeats command until it returns
// true. command picks a slot by letter, then sends it or hands it to edit_slot and saves the
// table. While editing, the move and page functions change chart_top, marker_row and selected_code
// together, so that selected_code stays the code beside the marker.
constexpr uint8_t key_enter = 13, key_esc = 27;

// One key at the prompt, letters in capitals. An extended key (0 and its scan code) is
// dropped whole, so that the scan code of an arrow or function key is never taken for a
// letter (Up would otherwise read as 'H').
uint8_t read_prompt_key() {
    for (;;) {
        const uint8_t code = pc::read_key();
        if (code == 0) {
            pc::read_key();
            continue;
        }
        return code >= 'a' && code <= 'z' ? uint8_t(code - 'a' + 'A') : code;
    }
}

void write_marker() {
    pc::goto_xy(2, marker_row);
    pc::put_text("-\x10"); // -►
}

void erase_marker() {
    pc::goto_xy(2, marker_row);
    pc::put_text("  ");
}

// In the middle of the chart only the marker moves; on the first row the chart scrolls instead.
// With chart_top 5 and the marker on row 3, code 5 becomes 4 and chart_top 4. At code 0 nothing
// changes.
void move_up() {
    if (selected_code > 0) --selected_code;
    erase_marker();
    if (marker_row > chart_first_row) {
        --marker_row;
    } else {
        if (chart_top > 0) --chart_top;
        draw_chart();
    }
    write_marker();
}

void move_down() {
    if (selected_code < 255) ++selected_code;
    erase_marker();
    if (marker_row < chart_last_row) {
        ++marker_row;
    } else {
        if (chart_top < chart_top_max) ++chart_top;
        draw_chart();
    }
    write_marker();
}

// A full page keeps the marker's row: chart_top 216 becomes 236. From 217 on, the chart stops at
// 236 and the marker jumps to the first row, on code 236, so the three values still agree.
void page_down() {
    erase_marker();
    if (chart_top + chart_rows <= chart_top_max) {
        chart_top += chart_rows;
        selected_code += chart_rows;
    } else {
        chart_top = chart_top_max;
        selected_code = chart_top_max;
        marker_row = chart_first_row;
    }
    draw_chart();
    write_marker();
}

// Below chart_top 20 there is no full page left, so the marker goes to the first row on code 0.
void page_up() {
    erase_marker();
    if (chart_top >= chart_rows) {
        chart_top -= chart_rows;
        selected_code -= chart_rows;
    } else {
        chart_top = 0;
        selected_code = 0;
        marker_row = chart_first_row;
    }
    draw_chart();
    write_marker();
}

// Where the next chosen code is written on the edit prompt line.
int entry_column = 37, entry_row = 16;

} // namespace

void edit_slot(int slot) {
    auto& positions = codes.slots[size_t(slot)];
    // The old codes go before the first key is read, so Esc at once leaves the slot empty.
    positions.fill(empty_code);
    int next_position = 0; // 0-based: 0..4, 5 = full
    pc::text_color(yellow);
    write_marker();
    for (;;) {
        uint8_t code = pc::read_key();
        const bool extended = code == 0;
        if (extended) code = pc::read_key();
        // Tested with extended, so a scan code of 27 does not end the edit.
        if (!extended && code == key_esc) break;
        if (extended) {
            // Only the cursor and page keys move the marker; a typed 'H' or 'P' does not.
            switch (code) {
            case pc::scan::up:
                move_up();
                break;
            case pc::scan::down:
                move_down();
                break;
            case pc::scan::pgdn:
                page_down();
                break;
            case pc::scan::pgup:
                page_up();
                break;
            default:
                break;
            }
        } else if (code == key_enter) {
            pc::text_color(white);
            pc::text_background(blue);
            pc::goto_xy(entry_column, entry_row);
            pc::put_text(decimal(selected_code) + "  ");
            // Remembered because moving the marker takes the console cursor away. After "65  " at
            // column 37 the next code starts at column 41.
            entry_column = pc::where_x();
            entry_row = pc::where_y();
            // Picking code 255 stores empty_code: the position is used up but counts as empty.
            positions[size_t(next_position)] = uint8_t(selected_code);
            ++next_position;
            pc::text_color(yellow);
            pc::text_background(black);
            // Must leave here, as another Enter would write past the last position.
            if (next_position == codes_per_slot) break;
        }
    }
    erase_marker();
}

bool command() {
    uint8_t letter;
    do
        letter = read_prompt_key();
    while (letter != key_esc && (letter < 'A' || letter > 'J'));
    if (letter == key_esc) return true;
    const int slot = letter - 'A';

    uint8_t action;
    do
        action = read_prompt_key();
    while (action != key_enter && action != key_esc);

    if (action == key_enter) {
        send_codes(slot);
        return false;
    }
    pc::write_at(16, 16, yellow, blue, edit_prompt(slot));
    pc::text_background(black);
    entry_column = 37;
    entry_row = 16;
    pc::write_at(16, 22, yellow, red, edit_key_line);
    edit_slot(slot);
    // Blanks the prompt line, columns 16 to 79; edit_slot leaves the background black on both ways
    // out.
    pc::goto_xy(16, 16);
    pc::put_text(std::string(64, ' '));
    draw_menu();
    // The notice is redrawn when a save fails and also when one succeeds after a failure, which
    // clears the old message.
    const bool was_failed = save_failed;
    save_failed = !save_codes(codes);
    if (save_failed || was_failed) show_notice();
    return false;
}

int dravix_run() {
    pc::text_background(black);
    pc::clear_window();
    pc::cursor_off();
    codes = load_codes();
    open_printer();
    draw_screen();
    do {
        // Written again on every pass because an edit puts edit_key_line in the same place.
        pc::write_at(16, 22, yellow, red, key_line);
        pc::text_background(black);
    } while (!command());
    pc::text_color(light_grey);
    pc::text_background(black);
    pc::cursor_on();
    pc::clear_window();
    return 0;
}

} // namespace dravix
