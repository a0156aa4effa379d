// The setup screen: OSTREL.CFG loaded or defaulted, edited by letter and number, saved on Esc;
// then the driver is installed and the modem sent its initialisation string.
#include <cctype>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wintt.h"
#include "serial/serial.h"
#include "terminal/config.h"
#include "terminal/ostrel.h"

namespace ostrel {

namespace {

// The settings as the setup screen shows and edits them; loaded from OSTREL.CFG, saved on Esc.
TerminalConfig edited_config;

// The value column ends at the box's inner edge (column 78): a longer string from the file
// is shown cut there instead of running over the frame.
constexpr int init_value_column = 26;
// Columns 26 to 78 inclusive give 78 - 26 + 1 = 53 characters.
constexpr size_t init_value_width = 78 - init_value_column + 1;

// One joint, 77 bars and one joint make 79 characters, the box's full width, so the joints land on
// its side frames.
std::string separator_row() {
    return "\xCC" + std::string(77, '\xCD') + "\xB9";
}

// Opens the box that run_setup_screen closes at its end. The values are written later into gaps in
// these texts, so the two must move together: "A. PORT =" ends at column 14 and its value goes to
// column 16.
void draw_setup_texts() {
    using namespace colour;
    pc::window_open(1, 1, 79, 22, cyan, blue, 2);
    auto text = [](int row, std::string_view s) { pc::write_at(2, row, white, blue, s); };
    text(2, "  OSTREL  v.1.0      Simple Terminal with ASCII and Xmodem File Transfers");
    pc::write_at(1, 3, cyan, blue, separator_row());
    text(5, "    A. PORT =           C. BAUD RATE =                  E.  Databits =");
    text(7, "       1. Com1             1.   300                         1. 7 bits");
    text(8, "       2. Com2             2.  1200                         2. 8 bits");
    text(9, "                           3.  2400");
    text(10, "    B. PARITY =            4.  9600                     F.  Stop Bits =");
    text(12, "       1. None          D. INITIALIZATION                   1. 1 bit");
    text(13, "       2. Even                                              2. 2 bits");
    text(14, "       3. Odd");
    text(17, "   Type a character (A-F) to change parameters or press Esc to continue...");
    pc::write_at(1, 18, cyan, blue, separator_row());
    text(20, "   Enter (A-F or Esc):");
    pc::write_at(1, 23, light_grey, black,
                 " Esc saves the settings to OSTREL.CFG and starts the terminal.");
}

// Does two jobs: it paints the values and copies them to line_settings, which apply_line_settings
// reads. An edit therefore reaches the driver's settings only through a call of this function.
void draw_setup_values() {
    using namespace colour;
    pc::write_at(16, 5, yellow, blue, std::to_string(edited_config.port));
    pc::write_at(41, 5, yellow, blue, speed_text(edited_config.speed));
    pc::write_at(73, 5, yellow, blue, std::to_string(edited_config.data_bits));
    pc::write_at(18, 10, yellow, blue, std::string(1, edited_config.parity));
    pc::write_at(74, 10, yellow, blue, std::to_string(edited_config.stop_bits));
    pc::write_at(init_value_column, 14, yellow, blue,
                 std::string_view(edited_config.init_string).substr(0, init_value_width));
    // The prompt's 19 characters and 54 blanks cover columns 5 to 77, wiping whatever
    // select_by_number or enter_init_string left on the row.
    pc::write_at(5, 20, yellow, blue, "Enter (A-F or Esc):" + std::string(54, ' '));
    line_settings.port = edited_config.port;
    line_settings.speed = edited_config.speed;
    line_settings.data_bits = edited_config.data_bits;
    line_settings.parity = edited_config.parity;
    line_settings.stop_bits = edited_config.stop_bits;
    // Only the copy for the modem is cut to 50 characters; edited_config keeps the longer text,
    // and that is what gets saved.
    line_settings.init_string = edited_config.init_string.substr(0, line_init_capacity);
    pc::goto_xy(25, 20);
}

uint8_t select_by_number() {
    pc::cursor_on();
    // As long as the "Enter (A-F or Esc):" prompt, 19 characters, so it covers it completely.
    pc::write_at(5, 20, colour::yellow, colour::blue, "Select by number ->");
    pc::goto_xy(25, 20);
    uint8_t c = pc::read_key();
    pc::cursor_off();
    return c;
}

// Asks for a number until one of the first `count` digits comes; returns 0..count-1.
int choose(int count) {
    for (;;) {
        uint8_t c = select_by_number();
        // With a count of 3, '1' to '3' return 0 to 2. Esc and Enter just ask again, so a choice
        // once begun must be finished.
        if (c >= '1' && c < '1' + count) return c - '1';
    }
}

// Collects the text in a buffer and replaces the setting only after the loop. Esc is ignored like
// other control characters, so there is no way to cancel, and Enter at once stores an empty
// string.
void enter_init_string() {
    std::string buffer;
    pc::text_color(colour::yellow);
    pc::text_background(colour::blue);
    pc::write_at(5, 20, colour::yellow, colour::blue, "Enter your modem initialization string: ");
    // The column stays at 46 plus the buffer's length while typing. Entry ends by itself at column
    // 78, after 32 characters.
    int column = 46;
    uint8_t k;
    do {
        pc::goto_xy(column, 20);
        k = pc::read_key();
        if (k != 8 && k > 31 && k < 128) {
            pc::put_char(k);
            buffer.push_back(char(k));
            ++column;
        } else if (k == 8) {
            // At column 46 the buffer is empty, and pop_back on an empty string is undefined.
            if (column > 46) {
                buffer.pop_back();
                pc::goto_xy(column - 1, 20);
                // Writing the blank moves the cursor on; the goto_xy at the top of the loop brings
                // it back.
                pc::put_char(' ');
                --column;
            } else {
                column = 46;
                buffer.clear();
            }
        } else if (k == 13) {
            column = 78;
        }
    } while (k != 13 && column != 78);
    edited_config.init_string = buffer;
    line_settings.init_string = buffer;
    // Blanks the whole field, because draw_setup_values writes only as many characters as the new
    // string has and would leave the end of a longer one.
    pc::write_at(init_value_column, 14, colour::yellow, colour::blue,
                 std::string(init_value_width, ' '));
    set_normal_colours();
}

void edit_settings() {
    for (;;) {
        pc::goto_xy(25, 20);
        uint8_t c = uint8_t(std::toupper(pc::read_key()));
        if (c == 27) return;
        // Lets through just the six letters the switch handles, so the redraw below follows a real
        // edit.
        if (c == 13 || c < 'A' || c > 'F') continue;
        switch (c) {
        case 'A':
            // The menu offers ports 1 and 2; a 3 or 4 loaded from the file stays until A is used.
            edited_config.port = uint16_t(1 + choose(2));
            break;
        case 'B':
            // The letters follow the menu's order: choice 2 returns index 1, 'E' for even.
            edited_config.parity = "NEO"[choose(3)];
            break;
        case 'C': {
            static constexpr uint16_t speeds[] = {300, 1200, 2400, 9600};
            edited_config.speed = speeds[choose(4)];
            break;
        }
        case 'D':
            enter_init_string();
            break;
        case 'E':
            edited_config.data_bits = uint16_t(7 + choose(2));
            break;
        case 'F':
            edited_config.stop_bits = uint8_t(1 + choose(2));
            break;
        }
        draw_setup_values();
    }
}

} // namespace

std::string install_error_text(uint16_t code, uint16_t port) {
    switch (code) {
    case 1:
        return "Invalid port number: " + std::to_string(port);
    case 2:
        return "No hardware for port " + std::to_string(port);
    case 3:
        return "Driver already installed";
    default:
        return "Unexpected com_install error " + std::to_string(code) + "\r\n";
    }
}

void apply_line_settings() {
    uint16_t result = 0;
    // The result comes back through the second argument; zero means installed. On any other value
    // the line is left unprogrammed.
    com_install(line_settings.port, result);
    if (result != 0) {
        clear_row(24);
        pc::goto_xy(1, 24);
        pc::put_text(install_error_text(result, line_settings.port));
        // Two flags are needed: the first ends the terminal loop after its first pass, the second
        // makes the program's exit status 1.
        flags.quit_requested = true;
        flags.install_failed = true;
        return;
    }
    com_raise_dtr();
    com_set_speed(line_settings.speed);
    // The stored parity letter becomes the driver's code 0, 1 or 2. The data_bits setting is not
    // passed, since the word length follows the parity.
    switch (line_settings.parity) {
    case 'N':
        com_set_format(0, line_settings.stop_bits);
        break;
    case 'E':
        com_set_format(1, line_settings.stop_bits);
        break;
    case 'O':
        com_set_format(2, line_settings.stop_bits);
        break;
    default:
        break; // the install's 8 data bits, no parity, 1 stop bit
    }
    flags.quit_requested = false;
}

// Carries the settings from file to screen, back to file, and then to the driver and modem. Saving
// comes before the install, so the edits are kept even when the port cannot be opened.
void run_setup_screen() {
    edited_config = load_config();
    draw_setup_texts();
    draw_setup_values();
    edit_settings();
    save_config(edited_config);
    draw_setup_values();
    apply_line_settings();
    // Must follow the last draw_setup_values, which would copy the untranslated string over it.
    // Only the modem's copy changes, so the file keeps its 'm' characters.
    line_settings.init_string = modem_init_bytes(line_settings.init_string);
    clear_row(23);
    set_normal_colours();
    pc::goto_xy(17, 23);
    pc::put_text("Prepare your modem ... press any key to start.");
    pc::read_key();
    clear_row(23);
    pc::goto_xy(1, 23);
    pc::put_text("Initializing modem ...  ");
    com_send_paced(line_settings.init_string, 5, 2000);
    // Gives the modem two seconds after the string before the setup box closes and the terminal
    // screen appears.
    pc::delay_ms(2000);
    pc::window_close();
    pc::clear_window();
    draw_status_bar();
}

} // namespace ostrel
