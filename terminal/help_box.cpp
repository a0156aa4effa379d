// F1: the box listing the function keys.
#include "platform/console.h"
#include "platform/wintt.h"
#include "terminal/ostrel.h"

namespace ostrel {

// Draws the key list in a box over the current screen, waits for one key, then closes the box and
// puts the cursor back where it was.
void show_help_box() {
    using namespace colour;
    int column = pc::where_x(), row = pc::where_y();
    pc::cursor_off();
    constexpr int left = 25, right = 53;
    pc::window_open(left, 6, right, 19, cyan, blue, 2);
    constexpr std::string_view title = "O S T R E L";
    constexpr int inside = right - left - 1;
    // Centres the title between the frames: 27 columns inside, 11 characters, so (27 - 11) / 2 = 8
    // and the text starts at column 34.
    pc::write_at(left + 1 + (inside - int(title.size())) / 2, 7, white, blue, title);
    static constexpr std::string_view lines[] = {
        "F1 - See this help box",   "F2 - Dial a phone number", "F3 - Send a file",
        "F4 - Receive a file",      "F5 - Hang up the phone",   "F6 - Enter DOS shell",
        "F7 - Send a break signal", "F8 - Configure host mode", "F9 - Quit Ostrel"};
    for (int i = 0; i < 9; ++i)
        pc::write_at(28, 9 + i, white, blue, lines[i]);
    pc::write_at(28, 18, white, blue, "Alt-A - ANSI on/off");
    pc::read_key();
    pc::window_close();
    pc::cursor_on();
    pc::goto_xy(column, row);
    set_normal_colours();
}

} // namespace ostrel
