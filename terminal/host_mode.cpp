// Host mode: the menu of switches for the answering side of a call.
#include "platform/console.h"
#include "platform/wintt.h"
#include "serial/serial.h"
#include "terminal/ostrel.h"

namespace ostrel {

namespace {

// Shows a numbered menu in a box and switches the shared terminal flags in place, so a change
// holds as soon as its key is pressed. Menu numbers lead to flags through one lookup, which both
// the marks and the key handling use. Answering a call and clearing the display are put off until
// the box is closed.
constexpr int mark_column = 30;
constexpr int first_item_row = 9;

// Gives null outside 1..5, and callers dereference the result unchecked, so they must pass only
// switch items.
bool* item_flag(int item) {
    switch (item) {
    case 1:
        return &flags.answer_pending;
    case 2:
        return &flags.lf_after_cr_received;
    case 3:
        return &flags.lf_after_cr_sent;
    case 4:
        return &flags.local_echo;
    case 5:
        return &flags.erase_with_backspace;
    default:
        return nullptr;
    }
}

// The switch mark of items 1..5: a yellow check mark while set, a white dash while clear.
void show_mark(int item) {
    int row = first_item_row + item - 1;
    if (*item_flag(item))
        pc::write_at(mark_column, row, colour::yellow, colour::blue, "\xFB");
    else
        pc::write_at(mark_column, row, colour::white, colour::blue, "-");
}

} // namespace

void host_mode_menu() {
    using namespace colour;
    int column = pc::where_x(), row = pc::where_y();
    pc::cursor_off();
    pc::window_open(25, 6, 54, 17, cyan, blue, 2);
    pc::write_at(30, 7, white, blue, " H O S T   M O D E");
    static constexpr std::string_view items[] = {
        "1 - Answer the telephone", "2 - LF after CR received", "3 - LF after CR sent",
        "4 - Local echo on/off",    "5 - Erase with backspace", "6 - Clear local display"};
    for (int i = 0; i < 6; ++i)
        pc::write_at(28, first_item_row + i, white, blue, items[i]);
    pc::write_at(28, 16, white, blue, "Enter a number or Esc:");
    // Only switches already set get a mark at opening; a dash appears once an item is switched
    // off.
    for (int item = 1; item <= 5; ++item)
        if (*item_flag(item)) show_mark(item);
    pc::cursor_on();

    bool done = false, clear = false;
    while (!done) {
        pc::goto_xy(51, 15); // inside the terminal area: just after the prompt
        uint8_t c;
        do {
            c = pc::read_key();
        } while (!((c >= '1' && c <= '7') || c == 13 || c == 27));
        if (c == '1') {
            flags.answer_pending = !flags.answer_pending;
            show_mark(1);
            if (flags.answer_pending) done = true;
        } else if (c >= '2' && c <= '5') {
            // The digit is the item number: '3' gives item 3, lf_after_cr_sent.
            bool* flag = item_flag(c - '0');
            *flag = !*flag;
            show_mark(c - '0');
        } else if (c == '6') {
            clear = done = true;
        } else if (c == 13 || c == 27) {
            done = true;
        }
    }
    pc::window_close();
    // Clearing waits until the box is gone, since closing it brings back what it covered.
    if (clear)
        pc::clear_window();
    else
        pc::goto_xy(column, row);
    if (flags.answer_pending) {
        // Reset before leaving, or each later exit from the menu would send the answer command
        // again.
        flags.answer_pending = false;
        com_send_string("ATA");
    }
    set_normal_colours();
}

} // namespace ostrel
