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

} // namespace pc
