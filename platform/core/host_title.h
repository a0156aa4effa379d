// The title the host shows for the program: the host terminal's title (the terminal back end
// pushes the old one on the terminal's title stack at start and pops it at stop and around a
// shell) and the window's title.
//
// It is the program's name and, once a program has programmed a serial port (its divisor or
// line format), the first such port with its format and carrier:
//     "ostrel - COM1 9600 8N1 - online"       ("offline" without carrier)
// A change makes the display present at the next event pass, where the back ends take it.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

// Made again only after a change (valid until the next one).
const std::string& host_title();

// The program's name (ProgramInfo's, set by start-up; "pc" before), for the title and messages.
const char* program_name();
void set_program_name(const char* name);

// From the UART model: the program set port's format (rate in bits per second, data bits,
// parity letter, stop bits), or its carrier detect changed.
void host_title_line_format(int port, uint32_t rate_bps, int data_bits, char parity, int stop_bits);
void host_title_line_carrier(int port, bool carrier);

} // namespace pc
