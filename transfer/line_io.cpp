// The line primitives of the transfers: keys first, then the serial driver's receive ring.
//
// Waits have deadlines on the platform clock. Between its tests a wait sleeps in the platform's
// event wait, which returns as soon as a line byte's interrupt or a key has come, so input is
// seen the moment it arrives and a quiet line costs no host CPU.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "serial/serial.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

bool input_ready() {
    return pc::key_waiting() || !com_receive_empty();
}

bool input_by(uint64_t until_us) {
    while (!input_ready()) {
        if (pc::now_us() >= until_us) return false;
        pc::wait_for_event(until_us);
    }
    return true;
}

bool input_within_us(uint64_t us) {
    return input_by(pc::now_us() + us);
}

bool wait_input() {
    input_within_us(1'000'000);
    return input_ready() && com_carrier_detect();
}

uint8_t read_input() {
    // An untimed wait: here the platform may sleep between polls until a key or a byte comes.
    while (!pc::key_pressed() && com_receive_empty() && com_carrier_detect()) {
    }
    if (pc::key_pressed()) return pc::read_key();
    uint8_t byte = com_receive();
    // Found work: the polls that take the rest of a burst from the ring are not idle ones.
    pc::idle_point(true);
    return byte;
}

void send_byte(uint8_t byte) {
    com_send(byte);
}

} // namespace ostrel
