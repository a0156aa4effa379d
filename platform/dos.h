// DOS services that are not files: the environment block and program execution.
#pragma once
#include <string>
#include <string_view>

namespace pc {

// The program's environment block: NAME=value entries each ended by a 0 byte, then one more 0.
// It is the process environment, with COMSPEC added (the user's shell, from SHELL, or /bin/sh)
// when the host has none.
const std::string& environment_block();

// Runs a program (DOS EXEC) and waits for it to end, with the host terminal handed back to the
// user for the time (display suspend/resume). params as DOS passes them: when the program is a
// POSIX shell, a leading "/c " becomes "-c". Emulated devices keep running while it runs
// (received bytes keep arriving in the serial driver's ring). Returns the DOS error code of the
// start (0 started, 2 program not found), not the program's exit status.
int dos_exec(std::string_view program, std::string_view params);

// DOS standard output (a write to handle 1, as printf does): the text goes to the screen through
// the console's teletype, each line end as CR LF (in CGA graphics drawn with the 8 x 8 font, as DOS
// does), and is copied to the host's standard output, so that a user who started the program from a
// shell still has it after the screen is gone. While the terminal back end draws in the host
// terminal the copy is held and written when the program ends.
void dos_write_stdout(std::string_view text);

} // namespace pc
