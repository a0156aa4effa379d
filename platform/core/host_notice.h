// Lines for standard error that must not land on a screen the terminal back end is drawing.
//
// While a back end holds the host terminal (between its start and stop, outside a DOS shell),
// host_notice keeps the lines; they are written, in order, when the terminal is handed back
// (host_notice_release), or at process exit if it never is. Otherwise they are written at once.
#pragma once
#include <string_view>

namespace pc {

// Writes text and a line end to standard error now, or later (see above).
void host_notice(std::string_view text);
// The terminal back end took the host terminal: hold notices from now on.
void host_notice_hold();
// The terminal was handed back: write the held notices and stop holding.
void host_notice_release();

} // namespace pc
