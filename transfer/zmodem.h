// ZMODEM: sending and receiving files over the line, for the transfer menu and for tests.
//
// Principles of operation. Both directions talk to the line only through the family's line
// functions and the platform clock (deadlines, the event wait), so they run the same on the
// virtual clock. Frames follow Chuck Forsberg's ZMODEM: hex and
// binary headers (CRC-16, or CRC-32 when the receiver offers it), data subpackets with
// ZDLE escaping of ZDLE, DLE, XON and XOFF (and their copies with bit 7 set), CR after '@' and
// the telnet IAC (0xFF), so the stream passes software flow control and a telnet line intact.
// The sender streams subpackets, asks for an acknowledgement every quarter of its window and
// waits when a whole window is unacknowledged; a receiver's ZRPOS sends it back to that offset.
//
// The line functions, progress and received files are the family's (protocols.h): keys are
// read only to cancel (Esc, or Ctrl-X typed five times; the far end gets the cancel sequence),
// and the carrier going away ends a transfer at once.
//
// Index:
//   zmodem_send, zmodem_receive       the engines, on a Session
//   zmodem_send_files, zmodem_receive_files   the protocol table's row
//   ZmodemStartWatch                  spots a remote sz's greeting in the terminal's bytes
#pragma once
#include <cstddef>
#include <cstdint>

namespace ostrel {

struct Session;

enum class ZmodemResult {
    ok,            // every file offered went across whole
    skipped,       // the transfer ended well, but some file was refused, declined or not made
    cancelled,     // the user cancelled (Esc, Ctrl-X five times)
    remote_cancel, // the far end sent its cancel sequence, or ZABORT/ZFERR
    carrier_lost,  // the carrier went away
    failed,        // too many errors or time-outs, or a file that could not be read or written
};

struct ZmodemOptions {
    // Sender: asks the receiver to resume (ZCRESUM). Receiver: a failed file keeps what
    // arrived under its name, and a sender asking to resume continues such a file from its
    // length (when it is no longer than the file sent).
    bool resume = false;
    // Receiver: offers CRC-32 (off: the sender falls back to CRC-16).
    bool crc32 = true;
    // Sender: the window of unacknowledged bytes (0: stream without waiting).
    uint32_t window_bytes = 32768;
};

// Sends session.files (each named by its last path component) after the greeting ("rz\r"
// first, which starts a remote rz). Progress goes to the session's display; a file's data
// start where the receiver's ZRPOS says (session.resumed_from).
ZmodemResult zmodem_send(Session& session, const ZmodemOptions& options);

// Receives files until the sender's ZFIN, through the received-file helper (the sender's last
// path component, the overwrite question, a temporary name until complete); a refused or
// declined file is skipped (ZSKIP) and the others still come. It opens with ZRINIT, so it also
// answers a ZRQINIT that the caller has already taken from the line (auto-start).
ZmodemResult zmodem_receive(Session& session, const ZmodemOptions& options);

// The protocol table's row: the options from the host settings (PC_TRANSFER_RESUME=on turns
// resuming on); true for ZmodemResult::ok.
bool zmodem_send_files(Session& session);
bool zmodem_receive_files(Session& session);

// Watches the bytes a terminal receives for the start of a ZRQINIT header ("**", ZDLE, "B00"),
// which a remote sz sends (after "rz\r") to start the download.
class ZmodemStartWatch {
  public:
    // Takes the next received byte; true when it completes the start of a ZRQINIT.
    bool take(uint8_t byte);

  private:
    size_t matched_ = 0;
};

} // namespace ostrel
