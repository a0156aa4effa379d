// The ASCII upload: the file's bytes, exactly as stored, at 5 ms per byte and a half-second
// pause after every 512 bytes.
#include "platform/clock.h"
#include "platform/console.h"
#include "serial/serial.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

// Sends a file over the serial line one byte at a time, with the keyboard polled between bytes so
// that the user can cancel. Once the open has been tried, each way out goes through the closing
// helper, which closes the file, logs the outcome and waits for a key.
void close_with_message(TransferState& state, pc::RecordFile& file, std::string_view text,
                        std::string_view outcome) {
    pc::file_close(file);
    log_transfer(state, "ASCII", "send", outcome);
    clear_message_lines();
    message_at(25, 11, text);
    message_at(25, 12, "Press any key to continue ...");
    wait_for_key();
}

} // namespace

void ascii_upload(TransferState& state) {
    clear_message_lines();
    std::string name = ask_file_name(state);
    if (name.empty()) return;
    if (!file_exists(state, name)) return;
    clear_message_lines();
    message_at(25, 11, "ASCII text dump in progress ... ");
    message_at(25, 12, "Press Ctrl-C to cancel the upload.");

    pc::RecordFile file;
    // A record size of 1 makes each later read deliver a single byte, so a file of any length is
    // sent without padding.
    if (pc::file_open(file, name, 1, pc::FileMode::read_only) != 0) {
        close_with_message(state, file, "Unable to open the file!", "cannot open the file");
        return;
    }
    uint16_t counter = 0;
    for (;;) {
        bool at_end = true;
        if (pc::file_eof(file, &at_end) != 0) {
            close_with_message(state, file, "Unable to read the file!", "read error");
            return;
        }
        // An empty file leaves here on the first pass and is reported as completed.
        if (at_end) break;
        // Polled before the read, so after Ctrl-C no further byte is sent.
        if (pc::key_pressed()) {
            uint8_t key = pc::read_key();
            if (key == ctrl_c) {
                close_with_message(state, file, "ASCII file transfer terminated!", "cancelled");
                return;
            }
            if (key == 0) pc::read_key(); // an extended key: its scan code is dropped too
        }
        uint8_t byte = 0;
        if (pc::file_read(file, &byte, 1) != 0) {
            close_with_message(state, file, "Unable to read the file!", "read error");
            return;
        }
        pc::delay_ms(5);
        com_send(byte);
        ++state.bytes;
        // 1024 bytes take 1024 * 5 ms plus two pauses of 500 ms, 6120 ms in delays alone.
        if (++counter == 512) {
            counter = 0;
            pc::delay_ms(500);
        }
    }
    close_with_message(state, file, "Finished with ASCII file transfer.", "completed");
}

} // namespace ostrel
