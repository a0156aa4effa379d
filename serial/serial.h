// The interrupt-driven serial port driver of ostrel: one 8250/16450 UART on COM1..COM4, its
// hardware interrupt, a 1000-byte receive ring filled by the interrupt handler and a 300-byte
// send ring emptied by it, line settings, DTR and carrier detect.
//
// Operations marked "gated" do nothing when the driver is not installed and return the value
// in brackets.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrel {

// Chains com_exit_handler into the exit procedures. Called once at program start.
void com_start();

// Installs the driver on port 1..4. result: 0 installed, 1 port outside 1..4, 2 no UART answers
// at the port's address, 3 already installed.
void com_install(uint16_t port, uint16_t& result);
void com_deinstall();                  // gated
void com_set_speed(uint16_t rate_bps); // gated; 115200 / rate, rates below 2 count as 2
void com_set_format(uint8_t parity_code, uint8_t stop_bits); // call only while installed
void com_raise_dtr();                                        // gated
void com_lower_dtr();                                        // gated
void com_send(uint8_t byte);              // gated; waits while the send ring is full
void com_send_string(std::string_view s); // each byte, then a carriage return
void com_send_paced(std::string_view s, uint16_t byte_delay_ms, uint16_t end_delay_ms);
uint8_t com_receive();     // gated [0]; 0 also when the ring is empty
bool com_receive_empty();  // gated [true]
bool com_send_room();      // gated [true]
bool com_carrier_detect(); // gated [false]
// Time of one character on the line at the programmed rate and format (start, data, parity
// and stop bits), in nanoseconds. gated [0]
uint32_t com_character_ns();
void com_clear_receive();
void com_clear_send();
bool com_is_installed();
// Sets or clears the break condition (LCR bit 6) of the installed port, with interrupts
// disabled around the read-modify-write. gated.
void com_set_break(bool on);

} // namespace ostrel
