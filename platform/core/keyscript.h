// Scripted keys for headless runs and users' automation (PC_KEYS=FILE).
//
// In the file: <Name> is a named key (keys.h key_for_name, and <Break> for Ctrl-Break),
// <wait N> lets N milliseconds of clock time pass before the next key, <snap> writes a snapshot
// of the screen, << is a literal <, line breaks are ignored, every other byte is typed as
// itself. Keys are typed one at a time: the next one arrives when the program finds the
// type-ahead buffer empty (at a key test or read), so <snap> shows the screen as the program had
// drawn it when it next looked for a key. When the script is used up and the program then waits
// for a key for more than 10 seconds of clock time, the run ends: final snapshot, exit chain,
// exit code 124.
#pragma once
#include <string>
#include <string_view>

namespace pc {

// Parses a script; returns false with a message in *error (with line number) on a bad token.
bool keyscript_load(std::string_view text, std::string* error);
bool keyscript_active();
// Called by the keyboard when the program finds the buffer empty: types the next key if due.
void keyscript_feed();

// Writes one snapshot now (text: 25 lines of 80 characters in UTF-8 appended to PC_SCREEN;
// graphics: the next numbered PNG).
void snapshot_write();

} // namespace pc
