// Scripted keys for headless runs and users' automation (PC_KEYS=FILE).
//
// In the file: <Name> is a named key (keys.h key_for_name, and <Break> for Ctrl-Break),
// <wait N> lets N milliseconds of clock time pass, <until "TEXT" N> waits until TEXT stands on
// the screen or has come over a serial line, at most N milliseconds, <snap> writes a snapshot of
// the screen, << is a literal <, line breaks are ignored, every other byte is typed as itself.
// In TEXT, \" is a quote and \\ a backslash.
//
// The script runs on the clock, from the start of the run, whatever the program is doing (in a
// delay, a tick wait, drawing, polling):
//  - <wait N> counts from the moment the token before it was done; a key is done when it is
//    typed into the buffer.
//  - A key goes into the type-ahead buffer only when the buffer is empty, one at a time. A key
//    right after a <wait> goes in at its time when the buffer is empty then (whether or not the
//    program looks); otherwise (a key right after another key, at the start, or one whose time
//    found the buffer full) it goes in when the program next finds the buffer empty.
//  - <snap> after a <wait> is taken at its time; a <snap> right after a key (or at the start)
//    when the program next finds the buffer empty, so it shows the answer to that key.
//  - At a moment that a wait of the program also ends at, the program does its work of that
//    moment first, then the script acts.
//  - <until "TEXT" N> counts like a <wait> that ends as soon as TEXT is found: on the text
//    screen (looked at every 20 ms of clock time and at the program's looks at an empty
//    buffer) or in the bytes received on a serial line since the <until> began. Past N ms the
//    run ends with exit code 124 and one line naming the script line.
// When the script is used up and the program then waits for a key for more than 10 seconds of
// clock time, the run ends: final snapshot, exit chain, exit code 124.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Parses a script; returns false with a message in *error (with line number) on a bad token.
bool keyscript_load(std::string_view text, std::string* error);
bool keyscript_active();
// True when the script has an <until>: the serial lines then report what they receive.
bool keyscript_watches_lines();
// Bytes received on a serial line (for <until>).
void keyscript_line_received(const uint8_t* data, size_t size);
// Called by the keyboard when the program finds the buffer empty: runs the tokens waiting for
// this look (types the next key if due) and watches a used-up script.
void keyscript_feed();

// Writes one snapshot now (text: 25 lines of 80 characters in UTF-8 appended to PC_SCREEN;
// graphics: the next numbered PNG).
void snapshot_write();

// The program found the buffer holding a key (restarts the wait-for-key watch).
void keyscript_key_seen();
// Turns on the 10-second wait-for-key watch without a script (headless runs).
void keyscript_watch_always(bool on);
// The snapshot at the end of the run (once; nothing when PC_SCREEN is unset).
void keyscript_final_snapshot();
// Sets where snapshots go (empty = nowhere) and resets the PNG numbering; kept is the file
// when it is a device or FIFO opened for the run (host_file_check_append), else -1.
void keyscript_set_screen_file(const char* path, int kept = -1);
// Text screens are also written as the next numbered PNG, as the window shows them (no cursor).
void keyscript_set_text_pictures(bool on);
void keyscript_reset();

} // namespace pc
