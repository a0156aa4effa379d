// Notices for the user of the host: a port's pty path, a line that cannot connect, a phone book
// line that is wrong. They are told twice, so that they are seen at once and kept:
//
// Standard error. While a back end holds the host terminal (between its start and stop, outside
// a DOS shell), host_notice keeps the lines; they are written, in order, when the terminal is
// handed back (host_notice_release), or at process exit if it never is. Otherwise they are
// written at once.
//
// On the screen. A back end that shows a screen of its own (terminal, window) draws the notice
// being shown over the bottom row, in colours of its own, without touching the PC's video
// memory, and repaints the row when the notice is over (a picture in the terminal: on the row
// below it). Notices are shown one after another,
// each for notice_shown_ms of the platform clock; those given before the back end started are
// shown as soon as it starts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

constexpr uint64_t notice_shown_ms = 5000;

// Tells text now or later (see above): standard error and the screen's bottom row, with its
// control characters made visible (visible_text).
void host_notice(std::string_view text);
// The terminal back end took the host terminal: hold notices from now on.
void host_notice_hold();
// The terminal was handed back: write the held notices and stop holding.
void host_notice_release();

// A back end that draws notices begins (true, at its start) or ends (false) drawing them.
// While on, a notice that comes or ends makes the display present at the next event pass.
void host_notice_overlay(bool on);
// The notice to draw on the bottom row now, or an empty text for none.
const std::string& host_notice_showing();

} // namespace pc
