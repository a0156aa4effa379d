// dravix: the one-screen printer code sender.
//
// The screen shows a chart of the 256 character codes (left), the ten slots of the code table
// as a menu, an edit prompt, instructions and a key line. At the prompt, a letter A to J (either
// case) and Enter sends that slot to the printer; a letter and Esc edits the slot by picking
// codes from the chart; Esc alone quits.
//
// All operations draw through the console and the window kit and use the state below, which
// lives for the whole run. Screen positions are absolute, columns 1..80 and rows 1..25.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "printcodes/codes.h"

namespace dravix {

// The colours of the screen (CGA colour numbers).
namespace colour {
constexpr uint8_t black = 0, blue = 1, cyan = 3, red = 4, light_grey = 7, yellow = 14, white = 15;
}

// ---- State -----------------------------------------------------------------------------------

extern CodeTable codes;   // the table in use (loaded at start, saved after every edit)
extern int chart_top;     // code on the first chart row, 0..236
extern int marker_row;    // screen row of the marker, 3..22
extern int selected_code; // code under the marker: chart_top + marker_row - 3

constexpr int chart_first_row = 3, chart_last_row = 22, chart_rows = 20;
constexpr int chart_top_max = 256 - chart_rows; // 236

// ---- Screen ----------------------------------------------------------------------------------

// A double-line box drawn character by character with the console in foreground on
// background; with divider, a single line three columns right of the left edge.
void draw_frame(int left, int top, int right, int bottom, uint8_t foreground, uint8_t background,
                bool divider);
// Chart rows 3..22: codes chart_top .. chart_top + 19, the code at column 6, its glyph at 11.
// Code 7 shows as a blank; 8, 10 and 13 show their glyphs (◘ ◙ ♪). Leaves the text colour yellow.
void draw_chart();
// Menu lines A..J at column 27, rows 6..15, each followed by the slot's codes. Leaves white.
void draw_menu();
// The codes of one slot (0 = A) at the cursor, then blanks to column 79.
void show_slot_codes(int slot);
// The whole start-up screen (chart at its first page).
void draw_screen();

// Notice line (row 24): a short notice between two ♦. The line reports, most important first, a
// settings file that could not be saved, then a printer problem, else the usual hint.
void show_notice();
extern std::string printer_problem; // empty when the printer last worked
extern bool save_failed;            // the last save_codes failed

// ---- Commands --------------------------------------------------------------------------------

// One command at the prompt: reads a letter (or Esc), then Enter or Esc, and sends or edits.
// Returns true when the user asked to quit.
bool command();
// Edits slot (0 = A): empties it, then the arrows and Page keys move the marker over the chart,
// Enter stores the code under it in the next position; Esc or the fifth pick ends the edit.
void edit_slot(int slot);
// Sends the slot's codes and one BEL to the printer and confirms in a box for three seconds.
// A printer that cannot take them is reported in the box and on the notice line instead.
void send_codes(int slot);

// Opens the printer for the run (a failure is kept for the notice line; sending retries).
void open_printer();

// The whole program after platform start: draws, runs commands until Esc, clears the screen.
// Returns the exit code.
int dravix_run();

// ---- Texts -----------------------------------------------------------------------------------

extern const char* const slot_labels[slot_count]; // "<A> Compressed .......  " ...
extern const std::string_view key_line;           // 64 characters
extern const std::string_view edit_key_line;      // 64 characters
std::string edit_prompt(int slot);                // "  <A> Control Code:" padded to 64
std::string decimal(int value);                   // no leading zeros

} // namespace dravix
