// The printer LPT1.
//
// Host setting LPT1: a device or file path (bytes appended and flushed at once; a FIFO only while
// a reader, a print filter, holds it open: printer_check refuses one without a reader at start), or
// |command (the bytes of each sending are piped to the command, run by /bin/sh -c, for example
// "|lp -o raw"). Unset: the file LPT1.PRN in the current directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// Opens the printer as configured. Returns false with a one-line reason in *error.
bool printer_open(std::string* error);
// The check at the start of a program that prints: a path the setting names that can never be
// a printer (a folder, a block device, a FIFO that nobody reads) gives false and the reason in
// *error. A FIFO with a reader is opened now and kept, since a later open and close would end
// the reader's input; any other path is opened on the first sending, as before.
bool printer_check(std::string* error);
// Writes bytes; returns false with a reason in *error when the printer cannot take them.
bool printer_write(const uint8_t* bytes, size_t count, std::string* error);
// Ends one sending: with |command, closes the pipe and waits for the command (its failure is
// reported in *error); with a file or device, nothing more.
bool printer_end_job(std::string* error);
void printer_close();

} // namespace pc
