// The text-mode window kit: whole-screen save slots, nested boxes, cursor shape, direct writes.
// All positions are absolute 1-based screen positions (columns 1..80, rows 1..25).
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

// Slots 1 to 10 each hold the whole 4000-byte text screen and the cursor (position and shape).
// screen_restore of an empty slot, or a slot number outside 1..10, does nothing.
void screen_save(int slot);
void screen_restore(int slot);
void screen_dispose(int slot);

// Saves the rectangle and the cursor, draws a box (style 1 single line, 2 double line, 0 none)
// in foreground on background and fills its inside with blanks in those colours. Nests up to
// ten deep; an eleventh open draws nothing and is ignored by the matching close.
void window_open(int left, int top, int right, int bottom, uint8_t foreground, uint8_t background,
                 int style);
// Restores the rectangle and cursor of the most recent window_open.
void window_close();

void cursor_on();
void cursor_off();

// Writes text straight into screen memory at (column, row) without moving the cursor. Every
// byte is drawn as its glyph (no control characters); text past column 80 is cut off.
void write_at(int column, int row, uint8_t foreground, uint8_t background, std::string_view text);

} // namespace pc
