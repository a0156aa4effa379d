// The line primitives of the transfers: keys first, then the serial driver's receive ring.
#include "platform/clock.h"
#include "platform/console.h"
#include "serial/serial.h"
#include "transfer/transfer_ops.h"

bool input_ready() { return pc::key_pressed() || !com_receive_empty(); }

bool wait_input() {
    for (int poll = 0; poll < 500; ++poll) {
        if (input_ready()) break;
        pc::delay_ms(2);
    }
    return input_ready() && com_carrier_detect();
}

uint8_t read_input() {
    while (!input_ready() && com_carrier_detect()) {
    }
    if (pc::key_pressed()) return pc::read_key();
    return com_receive();
}

void send_byte(uint8_t byte) { com_send(byte); }

bool pause_for_input(uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; ++waited) {
        if (input_ready()) return true;
        pc::delay_ms(1);
    }
    return input_ready();
}
