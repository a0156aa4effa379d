// The wider family of transfers, offered at the F3 and F4 menus with PC_TRANSFERS=all:
// XMODEM-1K and YMODEM (and each further protocol that has a row in the protocol table).
//
// A protocol is one row of the table (protocol_table.cpp): its menu key, its name, a send and a
// receive function. The menu opens the transfer window with the protocol's title and hint and
// runs the row's function with a Session, which carries what the user chose (the files to send,
// or the name typed for a protocol that sends no names) and the progress shown on rows 10 to 13.
// The engines talk to the line only through the session's line functions below (keys are not
// line bytes here: they are read for cancelling), wait only on the platform clock, and write
// received files only through the received-file helper. transfer/README.md tells how a protocol
// plugs in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace ostrel {

struct Session;

struct Protocol {
    uint8_t key;      // the menu key: a capital letter or a digit
    const char* name; // "Ymodem": the menu entry, the window title and the hint use it
    bool (*send)(Session& session);    // true when every file went through whole
    bool (*receive)(Session& session); // true when every file offered was received whole
    bool names_files;                  // the sender names the files (batch): no name is asked
                                       // on receive, and the send prompt takes a pattern
};

// One transfer of the family, from the name prompt to the outcome.
struct Session {
    const Protocol* protocol = nullptr;
    bool upload = false;
    // Send: the host paths of the files to send, in order (one, or a pattern's matches).
    std::vector<std::string> files;
    // Receive by a protocol that sends no names: the name typed at the prompt (capitals).
    std::string typed_name;
    // Progress, shown by show_progress.
    std::string file_name;     // the file in transfer (shown as given)
    uint64_t bytes_done = 0;   // of this file
    uint64_t bytes_total = 0;  // of this file; 0 when not known
    uint64_t resumed_from = 0; // where this file's data began (non-zero when resumed)
    uint32_t errors = 0;       // retries and bad frames in this transfer
    uint64_t started_us = 0;   // when this file's data began
    uint64_t shown_us = 0;     // last time the progress was drawn
    int files_logged = 0;      // lines written to the session log
    // Cancelling: Esc, or Ctrl-X typed five times in a row.
    int ctrl_x_typed = 0;
    bool cancelled = false;
};

// The protocols of the family, in menu order.
std::span<const Protocol> protocol_table();
// The row with this menu key (a capital or digit), or null.
const Protocol* find_protocol(uint8_t key);
// PC_TRANSFERS=all is set: the menus offer the family.
bool transfers_all();
// PC_TRANSFER_RESUME=on is set: ZMODEM resumes interrupted files (zmodem.h).
bool transfer_resume_on();
// PC_YMODEM_G=on is set: the YMODEM receiver asks for YMODEM-g (streaming, no answer to each
// block, the first bad block ends the transfer), for error-free lines.
bool ymodem_g_on();
// An unusable PC_TRANSFERS, PC_TRANSFER_RESUME or PC_YMODEM_G value: a one-line reason; empty
// when the settings are fine.
std::string transfers_setting_error();
// Runs one transfer of protocol in its transfer window, from the name prompt to the outcome
// (the menu calls it once the protocol is chosen); leaves the normal colours set.
void run_protocol(const Protocol& protocol, bool upload);
// A download of protocol as chosen at the F4 menu, for a transfer the terminal loop starts by
// itself. The caller saves and restores the screen.
void run_protocol_download(const Protocol& protocol);

// CRC-16/XMODEM (polynomial 0x1021, no reflection), continued from crc (crc.cpp).
uint16_t crc16_xmodem(const uint8_t* data, size_t size, uint16_t crc = 0);

// ---- Line functions (session_line.cpp) ----
// What line_read returns when no byte came.
constexpr int line_timeout = -1, line_cancelled = -2, line_no_carrier = -3;
// Reads waiting keys: Esc, or the fifth Ctrl-X in a row, sets session.cancelled; any other key
// is dropped (both codes of an extended key). True when the transfer must stop: cancelled, or
// the carrier gone.
bool session_stopped(Session& session);
// The next line byte (0..255) within timeout_us, or line_timeout, line_cancelled or
// line_no_carrier. Sleeps until a byte or key comes.
int line_read(Session& session, uint64_t timeout_us);
// The next byte if one is waiting in the receive ring now, else line_timeout (no wait).
int line_peek_read();
// Sends bytes; waits while the send ring is full.
void line_write(const uint8_t* data, size_t size);
void line_write(std::string_view bytes);
// Drops line bytes until the line has been quiet for quiet_us (or the session stops).
void line_purge(Session& session, uint64_t quiet_us);
// The cancel sequence of the XMODEM family and ZMODEM: eight CAN, then eight backspaces that
// wipe them from a terminal on the far end.
void send_cancel_sequence();

// ---- Progress (progress.cpp) ----
// Starts a new file: name, total (0 when unknown), bytes done 0, the rate clock restarted.
void progress_begin(Session& session, std::string_view name, uint64_t total);
// Draws rows 10 to 13 of the transfer window: file name, bytes done of the total, rate,
// errors, time left. At most about ten times a second unless force is set.
void show_progress(Session& session, bool force = false);
// Blanks rows 10 to 13 (before an outcome or a question).
void clear_progress();
// Text on row 8 that ends in column 58 (the protocol's mode, "1K CRC").
void show_mode_text(std::string_view text);
// A file's end: its line in the host's session log (PC_SESSION_LOG) with the protocol, the
// direction, session.file_name, session.bytes_done and completed, cancelled or failed. Every
// engine calls it once per file it began; run_protocol writes one line for a transfer that
// began none.
void session_file_ends(Session& session, bool ok);

// ---- Received files (received_file.cpp) ----
// The file a receive writes: beside a temporary name until it is complete.
struct ReceivedFile {
    pc::RecordFile file; // 1-byte records
    std::string name;    // the name used here (the last component of the sender's name)
    uint64_t written = 0;
    bool open = false;
    bool keep_partial = false; // resuming is on: a failed transfer keeps what arrived
    bool in_place = false;     // continued where it was (received_file_continue)
};
// The name to use for a name a sender gave: its last path component ('/' and '\' separate),
// case kept. Empty when refused (empty, "." or "..").
std::string received_name(std::string_view sent_name);
enum class ReceiveStart { ok, refused, declined, failed };
// Opens the file for sent_name: refused (a name received_name refuses), declined (the file
// exists and the user answered N to the overwrite question, which this asks on rows 11 and
// 12 and then redraws the progress), failed (it cannot be created), or ok: file.name set and
// the data go to a temporary file beside it until received_file_commit.
ReceiveStart received_file_begin(Session& session, ReceivedFile& file, std::string_view sent_name);
// The same for a name typed by the user: no name check, no question (the menu asked it).
ReceiveStart received_file_begin_typed(ReceivedFile& file, std::string_view typed_name);
// Resuming: opens the existing file for sent_name (its last component) to continue it at its
// end, when it is no longer than size_bytes; written holds its length. False (nothing opened)
// when the name is refused, the file is missing or longer. Commit and abandon then just close
// it; it is never erased.
bool received_file_continue(ReceivedFile& file, std::string_view sent_name, uint64_t size_bytes);
// Appends data; false on a write error (disk full).
bool received_file_write(ReceivedFile& file, const uint8_t* data, size_t size);
// The file is complete: written to the disk and renamed to its name. False when that failed
// (then nothing of it is left).
bool received_file_commit(ReceivedFile& file);
// The transfer failed: the temporary file is erased, or with keep_partial what arrived is kept
// under the file's name.
void received_file_abandon(ReceivedFile& file);

// ---- Engines (one send and one receive function per row of the table) ----
// XMODEM-1K (ymodem.cpp): one file, 1K blocks with a CRC (short blocks for a short tail; a
// receiver that asks with NAK gets 128-byte checksum blocks); receives both block sizes into
// session.typed_name, whole blocks kept.
bool xmodem_1k_send(Session& session);
bool xmodem_1k_receive(Session& session);
// YMODEM batch (ymodem.cpp): block 0 with name and size per file, an empty block 0 at the end;
// YMODEM-g streaming when the receiver asks with G (ours does with PC_YMODEM_G=on); received
// files cut to their size.
bool ymodem_send(Session& session);
bool ymodem_receive(Session& session);
// Kermit (kermit.cpp): S, F, A, D, Z and B packets, the CRC block check when the peer offers
// it, control and 8th-bit prefixes, repeat counts, long packets, a sliding window of data
// packets and A packets with the file's size and date when the peer offers them; the receiver
// takes the names the sender gives, declines a file it will not take before its data and
// gives a received file the sender's date.
bool kermit_send(Session& session);
bool kermit_receive(Session& session);

// ---- Sending (family_menu.cpp) ----
// The files a typed name stands for: a pattern with * or ? gives the matching plain files of
// its folder (case-insensitive, sorted); any other name the file it resolves to. Empty when
// none is found.
std::vector<std::string> files_for_name(std::string_view typed);
// The last path component of a host path (the name a batch sender gives).
std::string base_name(std::string_view path);

} // namespace ostrel
