// Platform start-up: every program's main() begins with pc::start().
//
// Host settings read from the environment (documented in the README):
//   PC_DISPLAY=terminal|sixel|kitty|window|headless   where the monitor is shown (default: see
//                                         ProgramInfo; sixel, kitty: the terminal with pictures)
//   PC_CLOCK=real|virtual                 clock (default real)
//   PC_KEYS=FILE                          key script to type (see keyscript.h)
//   PC_SCREEN=FILE                        snapshots of the screen (text: appended to FILE;
//                                         graphics: FILE-001.png, FILE-002.png, ...)
//   PC_SCREEN_PNG=on|off                  text snapshots also as the numbered PNGs (off)
//   COM1..COM4                            serial line back ends (see line.h)
//   LPT1                                  printer (see printer.h)
//   PC_ANSI=on|off                        the ANSI console driver (ansi.h), off by default
//   PC_MESSAGE=TEXT                       the savers' message (host_message)
//   XSCREENSAVER_WINDOW=ID                a screen saver's window (ProgramInfo::screen_saver)
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace pc {

enum class DefaultDisplay { terminal, window };

struct ProgramInfo {
    const char* name; // "ostrel", "dravix", ...
    DefaultDisplay display = DefaultDisplay::terminal;
    const char* synopsis = ""; // what follows the name on the usage line, "[/h]"; "" for nothing
    const char* summary = "";  // what the program does, for --help (lines ended by '\n')
    bool printer = false;      // prints to LPT1: a setting that can never be a printer stops it
    // An XScreenSaver hack: "-window-id ID" (decimal or 0x hex), "-root" (the window in
    // XSCREENSAVER_WINDOW, else the root window) or XSCREENSAVER_WINDOW alone name an X window
    // to draw into (unless PC_DISPLAY=headless); then there is no keyboard and SIGTERM is the
    // normal end (exit code 0). Every other argument is left alone as always.
    bool screen_saver = false;
};

// The command line as every program and tool of the suite reads it first.
struct CommandLine {
    const char* name;                     // "ostrel", "pic2png"
    const char* synopsis = "";            // "[--palette 0|1] IN.PIC OUT.png"; "" for nothing
    const char* summary = "";             // lines ended by '\n', shown by --help
    const char* const* options = nullptr; // the tool's own "--" options, ended by nullptr
    bool host_settings = false;           // a program of the PC layer (reads PC_*, COMn, ...)
};

// Answers the options every program knows, before anything else happens:
//   --help     the usage line, the summary and where the manual is, on standard output; exit 0
//   --version  "NAME (pcsuite) VERSION" on standard output; exit 0
//   --other    an option starting with "--" that is neither of these nor in line.options:
//              a tool says "NAME: unknown option --other" and the usage on standard error and
//              exits 2; a program (host_settings) ignores it
// Every other argument (a lone "-",
// "/h", file names, anything after a lone "--") is left for the program; returns normally then.
void answer_command_line(int argc, char** argv, const CommandLine& line);

// Writes the usage line "usage: NAME SYNOPSIS" of line to the stream.
void write_usage(FILE* to, const CommandLine& line);

// The suite's version, "1.0.0".
const char* suite_version();

// Answers the command line (answer_command_line, no own options), then reads the settings, selects
// the clock, opens the display back end, installs signal handlers, maps the COM ports, loads the
// key script. On a setting that cannot be used it prints one clear line on standard error and exits
// with code 1 before the screen is touched.
void start(int argc, char** argv, const ProgramInfo& info);

// True when the program draws into a screen saver's window (ProgramInfo::screen_saver).
bool in_screen_saver_window();

// The message of PC_MESSAGE for a program that asks the user for one (the savers): its printable
// ASCII characters, every other character (a control code, a UTF-8 sequence) as '?', cut at
// max_length; false when PC_MESSAGE is not set.
bool host_message(size_t max_length, std::string* text);

} // namespace pc
