// The picture viewer openpic: shows the CGA screen image OPEN.PIC until a key is pressed.
//
// show_picture reads OPEN.PIC from the current directory (opened for reading only, so a
// read-only picture works), switches to 320 x 200 four-colour graphics with palette 1 at normal
// intensity on black, copies the 16384 bytes into video memory at B800:0000, waits until a key
// is waiting (it is left unread in the BIOS keyboard buffer) and switches back to 80 x 25 colour
// text. A missing file ends the program with run-time error 2, a file shorter than 16384 bytes
// with error 100, any other file failure with its DOS code; all of them happen before the
// display changes. Bytes after the first 16384 are never read.
#pragma once
#include <cstddef>
#include <cstdint>

namespace openpic {

// The picture file and its one record.
constexpr const char* picture_file_name = "OPEN.PIC";
constexpr size_t picture_bytes = 16384;

// The picture as read from the file, until it is copied to the screen.
extern uint8_t picture_buffer[picture_bytes];

// The CGA graphics layer: 320 x 200 four-colour mode (equipment flags set to an 80 x 25 colour
// display, BIOS mode 4, palette 0, background and border black).
void graph_color_mode();
// Palette selection in mode 4: 0 and 1 select that palette at normal intensity, 2 and 3
// palette 0 and 1 at high intensity; the background stays black.
void palette(uint8_t number);

// The whole program: read, show, wait, back to text mode. Returns normally after a key.
void show_picture();

} // namespace openpic
