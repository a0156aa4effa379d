// The ANSI console driver: the DOS console device that understands ESC [ sequences.
//
// Principles. A program writes its console output through ansi_put_char (as DOS programs wrote
// to the CON device). While the driver is not loaded (the default) that is exactly put_char of
// console.h: every byte follows the teletype rules and shows as its code page 437 glyph. Loaded
// (PC_ANSI=on at start, or ansi_load(true)), the driver takes the sequences out of the stream
// and works them on the console's current window, which is its screen: positions are 1-based
// and relative to that window, the cursor never leaves it, and nothing outside it is touched.
// It writes into the PC's text screen with its own attribute, so every display back end shows
// the result as any other screen. Code page 437 stays the character set.
//
// Sequences worked (n defaults to 1 where a count is meant, 0 or missing counts as 1):
//   ESC [ n A / B / C / D    cursor up, down, forward, back, stopping at the window's edge
//   ESC [ r ; c H  (and f)   cursor to row r, column c (default 1; clamped to the window)
//   ESC [ s  /  ESC [ u      save / restore the cursor (also ESC 7 / ESC 8)
//   ESC [ 2 J                clear the window, cursor home (0 J: cursor to end, 1 J: start to
//                            cursor, the cursor staying)
//   ESC [ K                  erase to the end of the line (1 K: start to cursor, 2 K: whole line)
//   ESC [ ... m              attributes: 0 normal, 1 bold (bright foreground), 4 underline
//                            (blue foreground, as the colour screen shows it), 5 blink (bright
//                            background), 7 reverse, 8 concealed, 22 24 25 27 28 their ends,
//                            30-37 foreground, 40-47 background, 39 / 49 default foreground /
//                            background, 90-97 / 100-107 the bright colours; others are ignored
//                            (38 and 48 with their colour numbers too)
//   ESC [ = 7 h / l  (or ?)  wrap at the right edge on / off (off: the last column is
//                            overwritten); on when loaded
//   ESC [ 6 n                cursor position report: ESC [ rr ; cc R (two digits at least) is
//                            typed into the keyboard buffer, as if from the keyboard (dropped
//                            whole when the buffer has no room for it)
// Anything else that starts with ESC is dropped whole, never shown and never passed on: other
// ESC [ sequences (private ones such as ESC [ ? 2004 h included), two- and three-byte escapes
// (ESC ( B, ESC =, ...), and the strings ESC ] ... (BEL or ESC \), ESC P, ESC _, ESC ^, ESC X
// (a string longer than 1024 bytes ends the drop and the rest shows). Inside a sequence CR, LF,
// BS and BEL still act, ESC starts a new sequence, CAN (0x18) and SUB (0x1A) cancel it.
// Outside sequences: BEL, BS, CR and LF as on the teletype, TAB to the next multiple-of-8
// column (not past the right edge), NUL nothing, every other byte its glyph.
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

// Loads (true) or unloads (false) the driver. Either way it starts afresh: no sequence in
// progress, attribute light grey on black, wrap on, no saved cursor (the window's corner).
void ansi_load(bool on);
bool ansi_loaded();

// Console output through the driver (see above); put_char when it is not loaded.
void ansi_put_char(uint8_t ch);
void ansi_put_text(std::string_view text);

// The terminal type of the screen the driver makes (80 x 24 in ostrel's terminal area), as
// commands on an exec: line and telnet hosts are told: the suite's own terminfo entry,
// platform/serial/pcsuite-ansi.ti, built into <build>/share/terminfo and installed with the
// sample files.
inline constexpr const char* ansi_terminal_type = "pcsuite-ansi";

// The attribute the driver draws with now (foreground + 16 * background, bit 7 bright
// background).
uint8_t ansi_attr();

} // namespace pc
