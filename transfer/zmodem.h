// ZMODEM: sending and receiving files over the line, for the transfer menu and for tests.
//
// Principles of operation. Both directions talk to the line only through the serial driver's
// ring functions and the platform clock (deadlines, the event wait), as the XMODEM transfers
// do, so they run the same on the virtual clock. Frames follow Chuck Forsberg's ZMODEM: hex and
// binary headers (CRC-16, or CRC-32 when the receiver offers it), data subpackets with
// ZDLE escaping of ZDLE, DLE, XON and XOFF (and their copies with bit 7 set), CR after '@' and
// the telnet IAC (0xFF), so the stream passes software flow control and a telnet line intact.
// The sender streams subpackets, asks for an acknowledgement every quarter of its window and
// waits when a whole window is unacknowledged; a receiver's ZRPOS sends it back to that offset.
//
// Keys: Esc, or Ctrl-X typed five times in a row, cancel (the far end gets the cancel
// sequence); other keys are dropped. The carrier going away ends a transfer at once.
//
// Index:
//   zmodem_send      sends files (the receiver's ZRPOS may resume one part way)
//   zmodem_receive   receives files into the current folder under safe names
//   zmodem_safe_name the local name for a name a sender gave
//   ZmodemHooks      what a transfer reports while it runs, and the overwrite question
//   ZmodemStartWatch spots a remote sz's greeting in the terminal's received bytes
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class ZmodemResult {
    ok,            // every file went across whole (or was skipped by the receiver on request)
    cancelled,     // the user cancelled (Esc, Ctrl-X x5)
    remote_cancel, // the far end sent its cancel sequence or ZABORT/ZFERR
    carrier_lost,  // the carrier went away
    failed,        // too many errors or time-outs, or a file that could not be read/written
};

// The screen side of a transfer. Every member has a default, so a caller overrides only what
// it shows.
class ZmodemHooks {
  public:
    virtual ~ZmodemHooks() = default;
    // A file begins: its name, its size in bytes (-1 when the sender did not say) and the
    // offset the data starts at (non-zero when a partial file is resumed).
    virtual void file_begins(const std::string& name, int64_t size_bytes, int64_t start_bytes) {
        (void)name, (void)size_bytes, (void)start_bytes;
    }
    // Bytes of the current file done so far, and the errors counted in the whole transfer.
    virtual void progress(int64_t done_bytes, uint32_t errors) { (void)done_bytes, (void)errors; }
    // A file ended: written or sent whole (ok), or given up.
    virtual void file_ends(const std::string& name, bool ok) { (void)name, (void)ok; }
    // Receiver only: the file `name` exists here; true replaces it, false skips the file.
    virtual bool replace_existing(const std::string& name) {
        (void)name;
        return false;
    }
};

struct ZmodemOptions {
    // Sender: asks the receiver to resume (ZCRESUM). Receiver: a failed file is kept beside
    // its name as NAME.part, and resumed from its length when a sender asks for resuming.
    bool resume = false;
    // Receiver: offers CRC-32 (off: the sender falls back to CRC-16).
    bool crc32 = true;
    // Sender: the window of unacknowledged bytes (0: stream without waiting).
    uint32_t window_bytes = 32768;
};

// Sends each path (its last component as the name) after the ZRQINIT greeting ("rz\r" first,
// which starts a remote rz). send_names, when not empty, gives the name to announce for each
// path instead. Returns ok when every file was taken or skipped by the receiver.
ZmodemResult zmodem_send(const std::vector<std::string>& paths, const ZmodemOptions& options,
                         ZmodemHooks& hooks, const std::vector<std::string>& send_names = {});

// Receives files until the sender's ZFIN. Each file is written under a temporary name beside
// its local name (zmodem_safe_name) and renamed when it is complete; a name that is refused, or
// an existing file the hooks do not let replace, is skipped (ZSKIP). received lists the local
// names written. It opens with ZRINIT, so it also answers a ZRQINIT that a caller has already
// taken from the line (auto-start).
ZmodemResult zmodem_receive(const ZmodemOptions& options, ZmodemHooks& hooks,
                            std::vector<std::string>* received = nullptr);

// Watches the bytes a terminal receives for the start of a ZRQINIT header ("**", ZDLE, "B00"),
// which a remote sz sends (after "rz\r") to start the download.
class ZmodemStartWatch {
  public:
    // Takes the next received byte; true when it completes the start of a ZRQINIT.
    bool take(uint8_t byte);

  private:
    size_t matched_ = 0;
};

// The local name for a sender's name: its last path component ('/' or '\\' separated); empty
// (refused) when that is empty, "." or "..", or holds a control character.
std::string zmodem_safe_name(std::string_view sent);

} // namespace ostrel
