// The pieces of ostrel's file transfers, for the menu and for tests.
//
// One transfer at a time runs inside transfer_menu (transfer.h). run_transfer creates a
// TransferState and hands it to one of four transfers: the XMODEM sender, the XMODEM receiver,
// the paced ASCII upload and the XON/XOFF text capture. Every transfer reads keys and line bytes
// only through the line primitives below, in which a waiting key comes first and counts as a
// received byte (so Ctrl-X and Ctrl-C typed at the keyboard reach the protocol), and waits only
// on the platform clock (deadlines, pc::delay_ms), so the same code runs on the virtual clock.
//
// Screen: the transfer window is the box (22,7)-(61,16); row 8 holds the title and the XMODEM
// mode, rows 11 and 12 the two message lines (text from column 25), row 15 the hint.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace ostrel {

// Control bytes.
constexpr uint8_t soh = 0x01, eot = 0x04, ack = 0x06, nak = 0x15, can = 0x18, crc_request = 'C';
constexpr uint8_t ctrl_c = 3, ctrl_z = 26, xon = 17, xoff = 19;
// What fills a block after the end of a file, and the capture's last record after its last byte.
constexpr uint8_t filler = 0x1A;

constexpr size_t block_bytes = 128;
constexpr int capture_blocks = 17;

// The state of one transfer; lives from the start to the end of run_transfer.
struct TransferState {
    // XMODEM keeps its current data block in block 0; the capture uses all 17.
    std::array<std::array<uint8_t, block_bytes>, capture_blocks> blocks{};
    pc::RecordFile file;   // the file sent, received or captured to (128-byte records)
    std::string file_name; // the last name typed, in capitals
    uint8_t checksum = 0;  // running 8-bit sum of one block
    uint16_t crc = 0;      // running CRC-16 of one block
    bool crc_mode = false; // true: blocks carry a CRC-16; false: an 8-bit checksum
    uint64_t bytes = 0;    // file bytes moved: blocks acknowledged or written, bytes typed out
};

enum class TransferRequest { xmodem_send, xmodem_receive, ascii_send, text_capture };
enum class ReceiveKind { xmodem, capture };

// ---- Menu (menu.cpp) ----
// Asks for the error-checking mode of an XMODEM receive, then runs the request to its end.
void run_transfer(TransferRequest request);
// Title (row 8) and hint (row 15) in yellow on blue, the two separators; leaves white on blue.
void show_banner(std::string_view title, std::string_view hint);

// ---- Prompts (file_prompts.cpp) ----
// "Filename.ext?" and a line input of at most 32 characters at (25, 12). Stores the name, in
// capitals, in state.file_name and returns it; empty when the user typed nothing.
std::string ask_file_name(TransferState& state);
// True when the file opens for reading.
bool file_exists(TransferState& state, std::string_view name);
// XMODEM send: name, carrier test, open, the sender, its outcome.
void xmodem_upload(TransferState& state);
// Downloads: name, overwrite question, carrier test, the receiver or the capture, the outcome.
void receive_file(TransferState& state, ReceiveKind kind);

// ---- Messages (messages.cpp) ----
// Blanks columns 23..60 of rows 11 and 12 in the current colours.
void clear_message_lines();
// Writes text at (column, row) in the current console colours without moving the cursor.
void message_at(int column, int row, std::string_view text);
// "CRC mode" or "Checksum mode" on row 8, ending in column 58.
void show_mode_line(bool crc_mode);
// "Success!  File transfer completed." or "Transfer ended!  Error or disk full", then
// "Press any key to continue ..." and one key.
void show_outcome(bool ok);
// Adds the transfer's line to the host's session log (PC_SESSION_LOG): protocol ("XMODEM"),
// direction ("send" or "receive"), state.file_name, state.bytes and the outcome. Every protocol
// calls it once as it ends.
void log_transfer(const TransferState& state, std::string_view protocol, std::string_view direction,
                  std::string_view outcome);
// Waits for one key and drops it (both codes of an extended key).
void wait_for_key();
// Reads keys until one, in capitals, is among accepted; returns it. Extended keys are skipped.
uint8_t read_choice(std::string_view accepted);
// text followed by number right-aligned in 4 characters ("Sent #" 12 -> "Sent #  12").
std::string with_number(std::string_view text, long number);

// ---- Line primitives (line_io.cpp) ----
// A key is waiting or the receive ring holds a byte.
bool input_ready();
// Waits until input_ready or the clock reaches until_us, the host sleeping in between; returns
// input_ready.
bool input_by(uint64_t until_us);
// The same for a wait of us microseconds from now.
bool input_within_us(uint64_t us);
// Waits up to about one second for input; true only when input is ready and the carrier is
// present at the end.
bool wait_input();
// Waits for input while the carrier is present; returns a waiting key first, else the next
// received byte (0 when the carrier went away with nothing received).
uint8_t read_input();
// Sends one byte; waits while the send ring is full.
void send_byte(uint8_t byte);

// ---- XMODEM (crc.cpp, xmodem_send.cpp, xmodem_receive.cpp) ----
// Adds byte to state.checksum and shifts it into state.crc (poly 0x1021). After a block's data
// and two zero bytes, state.crc is the CRC-16/XMODEM of the data.
void crc_update(TransferState& state, uint8_t byte);
// Waits up to seconds for ACK, NAK, CAN or C, consuming other bytes; returns the last byte
// taken (0 when nothing came). Stops early when the carrier is gone.
uint8_t wait_response(uint32_t seconds);
// Sends state.file (open for reading, 128-byte records) and closes it. True when every block
// was acknowledged (the EOT's own acknowledgement is not required).
bool xmodem_send(TransferState& state);
// Creates state.file_name, receives into it and closes it. True only when the sender's EOT
// came after every block was written whole; otherwise the file is erased (unless it could not
// be created at all, when an existing file of that name is left alone).
bool xmodem_receive(TransferState& state);
// One byte of an attempt within about a second, passed to crc_update; sets timed_out (and
// returns 0) on silence or lost carrier; once timed_out is set it returns at once.
uint8_t receive_byte(TransferState& state, bool& timed_out);
// Sends byte up to ten times, each followed by up to about ten seconds of waiting for input.
// True when input is ready and the carrier is present.
bool send_and_await(uint8_t byte);
// Drops input until the line has been quiet for about a second.
void purge_input();

// ---- Partial files (partial_file.cpp) ----
// From partial_file_begin (state.file just created) to partial_file_end, an end of the program
// (a termination signal, a run-time error) closes and erases the file through the exit chain:
// a file survives only a transfer that ends with success.
void partial_file_begin(TransferState& state);
// The same for a file of the family's receivers (its temporary file, see protocols.h).
void partial_file_begin(pc::RecordFile& file);
void partial_file_end();

// ---- Text transfers (ascii_upload.cpp, capture.cpp) ----
// Types a file out on the line at 5 ms per byte and 500 ms per 512 bytes; Ctrl-C cancels.
void ascii_upload(TransferState& state);
// Captures everything received (and typed) into state.file_name until two Ctrl-Z (success) or
// two Ctrl-C, carrier loss, a full buffer or a write error (failure: the file is erased).
bool text_capture(TransferState& state);
// Writes blocks 0..block-1, moves the block being filled to block 0, then sends XON about once
// a second until input comes; clears paused. A failed write sets failed.
void flush_capture(TransferState& state, int& block, bool& paused, bool& failed);

} // namespace ostrel
