// Inside ostrel: the terminal's state and the operations of its screens. The pieces the file
// transfers use as well are in screen/screen.h.
//
// Screen: row 1 is the status bar (never scrolled); rows 2..25 are the terminal area, the
// console window while the loop runs. Boxes are cyan on blue, their texts white on blue,
// prompts and values yellow on blue, the terminal's own text light grey on black; every
// function sets the normal colours again before it returns to the loop.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace ostrel {

// Terminal flags, cleared at start-up and never saved.
struct TerminalFlags {
    bool quit_requested = false;       // the loop ends after the pass in which it is set
    bool local_echo = false;           // typed characters also go to the terminal area
    bool lf_after_cr_sent = false;     // a typed CR is followed on the line by LF
    bool lf_after_cr_received = false; // a received CR makes the terminal send LF
    bool erase_with_backspace = false; // a typed BS also writes BS and a blank locally
    bool answer_pending = false;       // host mode's request to answer the telephone
    bool install_failed = false;       // the driver could not be installed at setup
};
extern TerminalFlags flags;

// The terminal's copies of the line settings, taken from the setup screen.
struct LineSettings {
    uint16_t port = 1;
    uint16_t speed = 1200;
    uint16_t data_bits = 8;
    char parity = 'N';
    uint8_t stop_bits = 1;
    std::string init_string; // at most 50 characters
};
extern LineSettings line_settings;

constexpr size_t line_init_capacity = 50;

// Whole-screen and terminal-area console windows.
void use_full_screen();
void use_terminal_area(); // rows 2..25; the cursor goes to the area's top-left corner

// Row 1: the function-key bar, white on blue; then the normal colours.
void draw_status_bar();
extern const std::string_view status_bar_text; // the 79 characters of the bar

// One key from the console: an extended key gives (0, scan code), any other (character, 0).
struct KeyPair {
    uint8_t character;
    uint8_t scan;
};
KeyPair read_key_pair();

// Blanks columns 1..79 of a screen row on black (column 80 is left alone).
void clear_row(int row);

// The setup screen: load OSTREL.CFG (or defaults), edit, save on Esc, install the driver,
// initialise the modem. On return the screen is cleared and the status bar drawn; a failed
// install has set flags.quit_requested.
void run_setup_screen();
// Installs and programs the driver from line_settings; on failure writes the reason on row 24
// and sets flags.quit_requested.
void apply_line_settings();
// The text shown on row 24 for a com_install result code other than 0.
std::string install_error_text(uint16_t code, uint16_t port);

// F2: the dial box, the dial command, the wait for carrier.
void dial();
// The modem command for a prefix ("ATDT"/"ATDP") and a number as typed: the prefix, the
// number's decimal digits only, a carriage return.
std::string dial_command(std::string_view prefix, std::string_view number);

// F5 (0 hang up), F7 (1 break), F9 (2 quit confirmation).
enum LineAction { hang_up = 0, send_break = 1, quit = 2 };
void line_action(int code);

// F8: the host-mode menu working on the flags above.
void host_mode_menu();

// F6 runs run_dos_command(shell_sentinel): the interpreter alone, for interactive use.
constexpr std::string_view shell_sentinel = "t-Rdw50-d";
void run_dos_command(std::string_view command);
// COMSPEC from an environment block (NAME=value entries each ended by a 0, then one more 0);
// the name compared case-sensitively; empty when there is none or when its value is longer
// than 255 characters.
std::string find_comspec(std::string_view environment_block);
std::string find_comspec();

// F1: the box listing the function keys, until any key.
void show_help_box();

// Alt-A in the loop switches the ANSI console driver on and off (a short notice shows which).
constexpr uint8_t ansi_toggle_scan = 30; // the scan code of Alt-A

// The loop of rows 2..25: keys to the line, received bytes to the screen, F1..F9.
void terminal_loop();
// Start-up, setup, loop and exit of the program; never returns.
[[noreturn]] void run_ostrel(int argc, char** argv);

} // namespace ostrel
