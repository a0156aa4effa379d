// Platform start-up: every program's main() begins with pc::start().
//
// Host settings read from the environment (documented in the README):
//   PC_DISPLAY=terminal|window|headless   where the monitor is shown (default: see ProgramInfo)
//   PC_CLOCK=real|virtual                 clock (default real)
//   PC_KEYS=FILE                          key script to type (see keyscript.h)
//   PC_SCREEN=FILE                        snapshots of the screen (text: appended to FILE;
//   graphics:
//                                         FILE-001.png, FILE-002.png, ...)
//   COM1..COM4                            serial line back ends (see line.h)
//   LPT1                                  printer (see printer.h)
#pragma once

namespace pc {

enum class DefaultDisplay { terminal, window };

struct ProgramInfo {
    const char* name; // "ostrel", "dravix", ...
    DefaultDisplay display = DefaultDisplay::terminal;
};

// Reads the settings, selects the clock, opens the display back end, installs signal handlers,
// maps the COM ports, loads the key script. On a setting that cannot be used it prints one
// clear line on standard error and exits with code 1 before the screen is touched.
void start(int argc, char** argv, const ProgramInfo& info);

const char* program_name();

} // namespace pc
