// The file-name prompt, the overwrite question, and the front of the XMODEM upload and the
// downloads.
#include "platform/wintt.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

std::string ask_file_name(TransferState& state) {
    message_at(25, 11, "Filename.ext?");
    std::string name = read_line_at(25, 12, 32);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    state.file_name = name;
    pc::cursor_off();
    return name;
}

bool file_exists(TransferState&, std::string_view name) {
    pc::RecordFile probe;
    if (pc::file_open(probe, name, block_bytes, pc::FileMode::read_only) != 0) return false;
    pc::file_close(probe);
    return true;
}

void xmodem_upload(TransferState& state) {
    std::string name = ask_file_name(state);
    if (name.empty()) return;
    if (!com_carrier_detect()) return;
    // Read-only, so that a file the user may not write can still be sent.
    int rc = pc::file_open(state.file, name, block_bytes, pc::FileMode::read_only);
    if (rc != 0) {
        // A missing file and one that cannot be opened (a folder, no access) get the same
        // message, held until a key.
        clear_message_lines();
        message_at(25, 12, "Unable to locate file...");
        wait_for_key();
        return;
    }
    bool ok = xmodem_send(state);
    log_transfer(state, "XMODEM", "send", ok ? "completed" : "failed");
    show_outcome(ok);
}

void receive_file(TransferState& state, ReceiveKind kind) {
    std::string name = ask_file_name(state);
    if (name.empty()) return;
    if (file_exists(state, name)) {
        clear_message_lines();
        message_at(25, 11, "This file name already exists!");
        message_at(25, 12, "Overwrite the existing file (Y/N)?");
        if (read_choice("YN") == 'N') return;
    }
    state.file_name = name;
    if (!com_carrier_detect()) return;
    bool ok = kind == ReceiveKind::xmodem ? xmodem_receive(state) : text_capture(state);
    log_transfer(state, kind == ReceiveKind::xmodem ? "XMODEM" : "ASCII", "receive",
                 ok ? "completed" : "failed");
    show_outcome(ok);
}

} // namespace ostrel
