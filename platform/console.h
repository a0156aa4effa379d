// The text console (the run time's CRT unit): an output window, cursor, text colours,
// teletype output, key input, delay and speaker.
//
// Positions are 1-based. The console window starts as the full screen (1, 1)-(80, 25); cursor
// positions given to and read from the console are relative to the current window. Output
// follows the teletype rules: 7 sounds the bell, 8 moves the cursor one column left (not past
// the window's first column), 13 to the window's first column, 10 one row down, scrolling the
// window up one row at its bottom (the new row blank in the current colours); every other byte
// is drawn as its code page 437 glyph in the current colours, and writing past the window's
// right edge continues at the first column of the next row. In CGA graphics (mode 4) teletype
// output is drawn as the BIOS draws it: the 8 x 8 font (font.h) in colour 3 on colour 0, in 40
// columns and 25 rows over the whole screen, scrolling the picture up by 8 lines at the bottom.
//
// Key reads: read_key returns one code per call; an extended key (character 0) gives 0 and
// then, at the next call, its scan code. A pending Ctrl-Break is noticed at the next
// read_key: the console writes "^C", CR, LF and ends the program with exit code 255 through
// the exit chain (exit.h).
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

void console_window(int left, int top, int right, int bottom); // absolute screen positions
// The current window, absolute 1-based screen positions.
struct WindowArea {
    int left, top, right, bottom;
};
WindowArea console_window_area();
void clear_window(); // blanks in the current colours; cursor to (1, 1)
void clear_to_eol();
void goto_xy(int column, int row); // relative to the window; ignored when outside it
int where_x();
int where_y();

void text_color(uint8_t foreground);      // 0..15 (16..31 add blink, shown as bright background)
void text_background(uint8_t background); // 0..7
uint8_t text_attr();
void set_text_attr(uint8_t attr);

void put_char(uint8_t ch);            // teletype output
void put_text(std::string_view text); // bytes are code page 437

bool key_pressed(); // a key is waiting (idle point)
// The same test without the idle point, for loops that sleep in wait_for_event (idle.h).
bool key_waiting();
uint8_t read_key(); // one code, waiting (the host sleeps) until there is one

// Speaker: a square tone of hz until no_sound. The window back end plays it; the terminal back
// end rings the bell once per tone. With PC_SPEAKER_LOG=FILE every change is appended to FILE
// as one line "TIME_MS HZ" (HZ 0 = off), TIME_MS on the active clock, so tests can see the tones.
void sound(unsigned hz);
void no_sound();

// Switches to 80 x 25 colour text (mode 3) if another mode is active, and resets the window.
void text_mode_co80();

} // namespace pc
