// The file transfers of ostrel: called by the terminal loop for F3 ('U') and F4 ('D').
//
// transfer_menu asks "Use [A]scii or [X]modem?" in a box, then runs one transfer in the
// transfer window: an ASCII upload, a text capture, an XMODEM send or an XMODEM receive (the
// receive asks for checksum or CRC-16 first). Esc at the menu returns at once. The caller
// saves and restores the screen around the call and sets the console window to the full
// screen; the transfer leaves the colours light grey on black. Keys typed during a transfer
// are taken as received bytes (Ctrl-X cancels XMODEM, Ctrl-C the ASCII upload).
// The pieces are described in transfer/transfer_ops.h.
#pragma once

namespace ostrel {

void transfer_menu(char direction);

} // namespace ostrel
