// The text capture: everything received (and typed) goes to the file in 128-byte records,
// with the remote held back by XOFF while the held blocks are written. Nothing is echoed back
// to the remote and nothing captured is shown.
#include <algorithm>

#include "serial/serial.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {
constexpr int xoff_block = 15; // 1920 bytes held: ask the remote to stop
}

void flush_capture(TransferState& state, int& block, bool& paused, bool& failed) {
    for (int i = 0; i < block && !failed; ++i)
        if (pc::file_write(state.file, state.blocks[size_t(i)].data(), 1) != 0)
            failed = true;
        else
            state.bytes += block_bytes;
    if (block >= 1 && block < capture_blocks) state.blocks[0] = state.blocks[size_t(block)];
    block = 0;
    bool input = false;
    do {
        send_byte(xon);
        input = wait_input();
    } while (!input && com_carrier_detect());
    paused = false;
}

bool text_capture(TransferState& state) {
    clear_message_lines();
    message_at(25, 11, "Text capture now in progress!");
    message_at(25, 12, "Two Ctrl-C aborts, two Ctrl-Z ends.");

    int block = 0;
    size_t position = 0;
    bool paused = false, last_ctrl_c = false, last_ctrl_z = false, done = false;
    bool failed = pc::file_create(state.file, state.file_name, block_bytes) != 0;
    if (!failed) partial_file_begin(state);

    while (com_carrier_detect() && !done && !failed) {
        // A failed flush ends the loop after this pass: the input that ended the flush's wait
        // for the remote is still taken, so a key pressed there does not answer the outcome.
        if (paused && !wait_input()) flush_capture(state, block, paused, failed);
        uint8_t byte = read_input();
        if (!com_carrier_detect()) failed = true;
        if (byte == ctrl_c) {
            if (last_ctrl_c) failed = true;
            last_ctrl_c = true;
        } else {
            last_ctrl_c = false;
        }
        if (byte == ctrl_z) {
            if (last_ctrl_z) done = true;
            last_ctrl_z = true;
        } else {
            last_ctrl_z = false;
        }
        state.blocks[size_t(block)][position] = byte;
        if (++position == block_bytes) {
            position = 0;
            ++block;
        }
        if (block >= xoff_block) {
            send_byte(xoff);
            paused = true;
        }
        if (block == capture_blocks) failed = true;
    }
    if (done && com_carrier_detect() && !failed) {
        // The block being filled is written too, its rest filled; when the last byte ended a
        // block exactly, that block is already counted and no record of stale bytes follows.
        if (position != 0) {
            std::fill(state.blocks[size_t(block)].begin() + long(position),
                      state.blocks[size_t(block)].end(), filler);
            ++block;
        }
        flush_capture(state, block, paused, failed);
    }
    partial_file_end();
    bool closed = pc::file_close(state.file) == 0;
    if (failed && closed) pc::file_erase(state.file_name);
    return done && closed && !failed;
}

} // namespace ostrel
