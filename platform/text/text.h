// Internal seams of the text console: what the files of text/ define for start-up and tests
// beyond the top headers (console.h, ansi.h, wintt.h). Not for programs.
#pragma once
#include <string>

namespace pc {

// console.cpp: where speaker tones are logged (PC_SPEAKER_LOG; kept is the file when it is a
// device or FIFO opened for the run, else -1).
void console_set_speaker_log(const std::string& path, int kept);
// console.cpp: full-screen window, light grey on black, no pending key code (tests).
void console_reset();
// wintt.cpp: empties the slots and the window stack (tests).
void wintt_reset();

} // namespace pc
