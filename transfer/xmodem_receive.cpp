// The XMODEM receiver: asks for the mode the user chose, checks every block, writes each new
// block as one 128-byte record and acknowledges it.
#include "platform/clock.h"
#include "serial/serial.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

// A sender waits for our answer after a block and after its EOT, so the line is quiet then.
// Bytes right behind a frame mean it was not the frame it looked like (a repeated byte shifted
// it, or a noisy header read as EOT); such an attempt is treated as bad. A byte right behind
// the last one ends one character time after it, so a checksum frame is taken once one and a
// half character times pass quietly; an EOT, rare and not worth racing, gets ten.
constexpr uint32_t frame_quiet_half_chars = 3;
constexpr uint32_t eot_quiet_half_chars = 20;

bool line_stays_quiet(uint32_t half_chars) {
    uint64_t character_ns = com_character_ns();
    return !input_within_us((half_chars * character_ns / 2 + 999) / 1000);
}

} // namespace

uint8_t receive_byte(TransferState& state, bool& timed_out) {
    if (timed_out || !com_carrier_detect()) {
        timed_out = true;
        return 0;
    }
    if (!wait_input()) {
        timed_out = true;
        return 0;
    }
    uint8_t byte = read_input();
    crc_update(state, byte);
    return byte;
}

bool send_and_await(uint8_t byte) {
    for (int copy = 0; copy < 10; ++copy) {
        send_byte(byte);
        for (int wait = 0; wait < 10; ++wait) {
            wait_input();
            if (input_ready() || !com_carrier_detect()) break;
        }
        if (input_ready() || !com_carrier_detect()) break;
    }
    return input_ready() && com_carrier_detect();
}

void purge_input() {
    while (wait_input())
        read_input();
}

bool xmodem_receive(TransferState& state) {
    uint16_t expected = 1;
    uint16_t errors = 0;
    bool got_eot = false;
    bool created = pc::file_create(state.file, state.file_name, block_bytes) == 0;
    if (created) partial_file_begin(state);

    clear_message_lines();
    message_at(25, 11, "Beginning Xmodem download ...");
    show_mode_line(state.crc_mode);

    bool abort = !created;
    if (com_carrier_detect() && !abort) abort = !send_and_await(state.crc_mode ? crc_request : nak);

    while (com_carrier_detect() && !got_eot && !abort) {
        ++errors;
        bool bad = false;
        uint8_t header = receive_byte(state, bad);
        if (!bad) {
            if (header == can)
                abort = true;
            else if (header == eot)
                (line_stays_quiet(eot_quiet_half_chars) ? got_eot : bad) = true;
            else if (header != soh)
                bad = true;
        }
        if (com_carrier_detect() && !bad && !abort && !got_eot) {
            uint8_t number = receive_byte(state, bad);
            uint8_t complement = receive_byte(state, bad);
            if (uint8_t(complement + number + header) != 0) bad = true;
            state.checksum = 0;
            state.crc = 0;
            for (size_t i = 0; i < block_bytes && !bad; ++i) {
                uint8_t byte = receive_byte(state, bad);
                if (!bad) state.blocks[0][i] = byte;
            }
            if (com_carrier_detect() && !bad) {
                crc_update(state, 0);
                crc_update(state, 0);
                uint16_t crc = state.crc;
                uint8_t checksum = state.checksum;
                uint8_t first = receive_byte(state, bad);
                if (state.crc_mode) {
                    uint8_t second = receive_byte(state, bad);
                    if (first != (crc >> 8) || second != (crc & 0xFF)) bad = true;
                } else {
                    if (first != checksum || !line_stays_quiet(frame_quiet_half_chars)) bad = true;
                }
            }
            uint8_t want = uint8_t(expected & 0xFF);
            if (!bad && number != want && uint8_t(number + 1) != want)
                abort = true; // out of sequence
            if (!bad && !abort && number == want) {
                int rc = pc::file_write(state.file, state.blocks[0].data(), 1);
                message_at(25, 12, with_number("Received #", number));
                if (rc != 0)
                    abort = true;
                else
                    state.bytes += block_bytes;
                errors = 0;
                ++expected;
            }
        }
        bool good = !bad;
        if (good && !abort)
            com_clear_receive();
        else
            purge_input();
        if (got_eot) {
            // Every block is written: whatever follows the acknowledgement, the file is whole.
            send_and_await(ack);
        } else if (good && !abort) {
            abort = !send_and_await(ack);
        }
        if (bad && !abort) {
            abort = !send_and_await(nak);
            if (errors > 5) state.crc_mode = !state.crc_mode;
        }
    }
    if (abort) send_byte(can);
    if (got_eot) send_byte(ack);
    partial_file_end();
    bool closed = created && pc::file_close(state.file) == 0;
    bool ok = closed && got_eot && !abort;
    if (created && !ok) pc::file_erase(state.file_name);
    return ok;
}

} // namespace ostrel
