// The line primitives of the transfers: keys first, then the serial driver's receive ring.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "serial/serial.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

// The transfers time their waits by counting pauses between polls. A poll here must not add an
// idle sleep of its own, or every count would stretch: each poll tells the platform not to sleep.
bool key_waiting_now() {
    pc::idle_wake_by(pc::now_us());
    return pc::key_pressed();
}

bool byte_waiting_now() {
    pc::idle_wake_by(pc::now_us());
    return !com_receive_empty();
}

} // namespace

bool input_ready() {
    return key_waiting_now() || byte_waiting_now();
}

bool wait_input() {
    for (int poll = 0; poll < 500; ++poll) {
        if (input_ready()) break;
        pc::delay_ms(2);
    }
    return input_ready() && com_carrier_detect();
}

uint8_t read_input() {
    // An untimed wait: here the platform may sleep between polls until a key or a byte comes.
    while (!pc::key_pressed() && com_receive_empty() && com_carrier_detect()) {
    }
    if (pc::key_pressed()) return pc::read_key();
    return com_receive();
}

void send_byte(uint8_t byte) {
    com_send(byte);
}

bool pause_for_input(uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; ++waited) {
        if (input_ready()) return true;
        pc::delay_ms(1);
    }
    return input_ready();
}

} // namespace ostrel
