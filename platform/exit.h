// Exit procedures: a chain that runs however a program ends (normal end, run-time error,
// Ctrl-Break, SIGTERM/SIGHUP/SIGINT/SIGQUIT). A crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) does not run it: after a fault nothing in the program can be trusted, so the handler
// only ends a DOS shell that is running and puts the host terminal back (async-signal-safe work
// prepared in advance), and the crash goes on as it would have (the default action, a core
// file, a sanitizer's report).
//
// As in the run time: exit_proc holds the current exit procedure. A module that needs to clean
// up records the current value and puts its own procedure in its place; its procedure does its
// work and then puts the recorded value back. halt() calls exit_proc repeatedly (clearing it
// before each call) until it is empty, then the platform puts the host terminal and devices back
// (final snapshot, display stop) and the process exits with the code.
#pragma once

namespace pc {

using exit_procedure = void (*)();
extern exit_procedure exit_proc;

// Code the program is ending with (valid while the chain runs).
int exit_code();

[[noreturn]] void halt(int code);

// The code a termination signal ends the program with through the chain: 128 + the signal by
// default; a screen saver's host (start.h) ends its hacks with SIGTERM, which is their normal end.
void exit_set_signal_code(int code);

} // namespace pc
