// The XMODEM sender: 128-byte blocks with a checksum or CRC-16 as the receiver asks.
#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/idle.h"
#include "serial/serial.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

bool is_answer(uint8_t byte) {
    return byte == ack || byte == nak || byte == can || byte == crc_request;
}

// Reads the next record into block 0, the rest of a short last record filled with the filler.
// Returns the DOS code; *records is 1 for a whole record, 0 at the end of the file.
int read_record(TransferState& state, size_t* records) {
    state.blocks[0].fill(filler);
    return pc::file_read_some(state.file, state.blocks[0].data(), 1, records);
}

void send_block(TransferState& state, uint16_t counter) {
    uint8_t number = uint8_t(counter & 0xFF);
    send_byte(soh);
    send_byte(number);
    send_byte(uint8_t(255 - number));
    state.checksum = 0;
    state.crc = 0;
    for (uint8_t byte : state.blocks[0]) {
        send_byte(byte);
        crc_update(state, byte);
    }
    crc_update(state, 0);
    crc_update(state, 0);
    if (state.crc_mode) {
        send_byte(uint8_t(state.crc >> 8));
        send_byte(uint8_t(state.crc & 0xFF));
    } else {
        send_byte(state.checksum);
    }
}

// A read error ends the transfer before anything wrong goes out: the receiver is told by CAN,
// and the message stays until a key is pressed.
bool give_up_on_read_error(TransferState& state) {
    if (com_carrier_detect()) send_byte(can);
    pc::file_close(state.file);
    clear_message_lines();
    message_at(25, 11, "Unable to read the file!");
    message_at(25, 12, "Press any key to continue ...");
    wait_for_key();
    return false;
}

} // namespace

uint8_t wait_response(uint32_t seconds) {
    uint64_t until = pc::now_us() + uint64_t(seconds) * 1'000'000;
    uint8_t answer = 0;
    while (com_carrier_detect()) {
        if (input_ready()) {
            answer = read_input();
            if (is_answer(answer)) break;
        } else if (pc::now_us() >= until) {
            break;
        } else {
            pc::wait_for_event(until);
        }
    }
    return answer;
}

bool xmodem_send(TransferState& state) {
    long records = 0;
    pc::file_size(state.file, &records);
    struct stat st {};
    bool empty = ::fstat(state.file.fd, &st) == 0 && st.st_size == 0;
    clear_message_lines();
    message_at(25, 11, with_number("File open:", records) + " packets.");

    size_t records_read = 0;
    if (read_record(state, &records_read) != 0) return give_up_on_read_error(state);

    bool done = false;
    uint16_t errors = 0;
    uint16_t counter = 1;
    uint8_t response = 0;
    state.crc_mode = false;
    do {
        response = wait_response(60);
        if (response == 0) response = can;
        if (response == crc_request) state.crc_mode = true;
        show_mode_line(state.crc_mode);
        if (empty) {
            // An empty file has no block: the start request is answered by the EOT.
            if (response == crc_request || response == nak || response == ack)
                done = true;
            else if (response != can)
                ++errors;
            continue;
        }
        if (response == ack) {
            state.bytes += block_bytes;
            bool at_end = true;
            pc::file_eof(state.file, &at_end);
            if (at_end || records_read == 0) {
                done = true;
            } else {
                message_at(25, 12, with_number("Sent #", counter));
                if (read_record(state, &records_read) != 0) return give_up_on_read_error(state);
                ++counter;
                errors = 0;
            }
        } else {
            ++errors;
        }
        if (response != can && com_carrier_detect() && !done) send_block(state, counter);
        if (errors == 3) state.crc_mode = !state.crc_mode;
    } while (response != can && !done && errors != 10 && com_carrier_detect());

    bool ok = done;
    if (done && com_carrier_detect()) {
        errors = 0;
        do {
            send_byte(eot);
            response = wait_response(10);
            ++errors;
        } while (response != ack && errors <= 10 && com_carrier_detect());
    }
    if (com_carrier_detect() && response != can && !done) send_byte(can);
    pc::file_close(state.file);
    return ok;
}

} // namespace ostrel
