// The session log (PC_SESSION_LOG=FILE): what a terminal session received, for people to read,
// each line stamped with the local time. Appended to; a file that cannot be opened stops the
// program at start (start.h).
//
//   2026-12-25T13:05:12.345+01:00 login: guest
//   2026-12-25T13:05:20.002+01:00 transfer XMODEM receive NOTES.TXT: 2048 bytes, completed
//
// Received text: one line per line that came over the line, ended by LF (a CR right before the
// LF is dropped), stamped when its first byte came; code page 437 is written as UTF-8, other
// control characters as ^X (^@ to ^_, ^? for DEL). A line not yet ended is written before a
// transfer's line and when the program ends.
// Transfers: each one adds a line with its protocol, direction, file name, bytes moved and
// outcome; every protocol calls session_log_transfer once at its end.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Opens the log at path (appending). Returns false with a one-line reason in *error.
bool session_log_open(const std::string& path, std::string* error);

// A byte a terminal received from the line and shows (not the bytes of a transfer).
void session_log_received(uint8_t byte);
// One transfer ended: protocol ("XMODEM", "ASCII"), direction ("send" or "receive"), the file's
// name, the bytes moved, and the outcome in a few words ("completed", "cancelled", ...).
void session_log_transfer(std::string_view protocol, std::string_view direction,
                          std::string_view file, uint64_t bytes, std::string_view outcome);

} // namespace pc
