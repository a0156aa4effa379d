// The 8250/16450 UART of a COM port as a program sees it: where the chip sits on the PC, its
// registers as offsets from the port's base address, and the bits in them.
#pragma once
#include <cstdint>

namespace pc::uart {

// COM port n (1..4): base address and IRQ line of the PC (entry 0 unused).
inline constexpr uint16_t com_base[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr int com_irq[5] = {0, 4, 3, 4, 3};

// The divisor latch divides this clock: rate in bps = 115200 / divisor.
inline constexpr uint32_t divisor_clock_hz = 115200;

// Registers, as offsets from the base address. With LCR DLAB set, offsets 0 and 1 are the
// divisor latch (low and high byte) instead of RBR/THR and IER.
inline constexpr uint16_t rbr = 0; // receiver buffer (read)
inline constexpr uint16_t thr = 0; // transmitter holding register (write)
inline constexpr uint16_t dll = 0; // divisor latch, low byte
inline constexpr uint16_t ier = 1; // interrupt enable
inline constexpr uint16_t dlm = 1; // divisor latch, high byte
inline constexpr uint16_t iir = 2; // interrupt identification (read)
inline constexpr uint16_t fcr = 2; // a 16550's FIFO control (write); this chip has none
inline constexpr uint16_t lcr = 3; // line control
inline constexpr uint16_t mcr = 4; // modem control
inline constexpr uint16_t lsr = 5; // line status
inline constexpr uint16_t msr = 6; // modem status
inline constexpr uint16_t scr = 7; // scratch
inline constexpr uint16_t register_count = 8;

// IER: which conditions raise the interrupt.
inline constexpr uint8_t ier_rx = 0x01;    // received data available
inline constexpr uint8_t ier_thre = 0x02;  // transmitter holding register empty
inline constexpr uint8_t ier_line = 0x04;  // receiver line status (overrun, errors, break)
inline constexpr uint8_t ier_modem = 0x08; // modem status (a delta bit in MSR)
inline constexpr uint8_t ier_all = 0x0F;

// IIR: bit 0 clear while an interrupt is pending; bits 1..2 say which, highest priority first.
inline constexpr uint8_t iir_none = 0x01;
inline constexpr uint8_t iir_id_mask = 0x06;
inline constexpr uint8_t iir_line = 0x06;  // line status (read LSR)
inline constexpr uint8_t iir_rx = 0x04;    // received data (read RBR)
inline constexpr uint8_t iir_thre = 0x02;  // holding register empty (write THR or read IIR)
inline constexpr uint8_t iir_modem = 0x00; // modem status (read MSR)

// LCR: character format, break and the divisor latch access bit.
inline constexpr uint8_t lcr_word_mask = 0x03; // data bits - 5
inline constexpr uint8_t lcr_8_bits = 0x03;
inline constexpr uint8_t lcr_7_bits = 0x02;
inline constexpr uint8_t lcr_two_stop = 0x04; // 2 stop bits (1.5 with 5 data bits)
inline constexpr uint8_t lcr_parity = 0x08;   // parity bit sent and checked
inline constexpr uint8_t lcr_even = 0x10;     // even parity (with stick: space)
inline constexpr uint8_t lcr_stick = 0x20;    // stick parity: mark, or space with even
inline constexpr uint8_t lcr_format_mask = 0x3F;
inline constexpr uint8_t lcr_break = 0x40; // the line held at space
inline constexpr uint8_t lcr_dlab = 0x80;  // divisor latch access

// MCR: modem control outputs.
inline constexpr uint8_t mcr_dtr = 0x01;
inline constexpr uint8_t mcr_rts = 0x02;
inline constexpr uint8_t mcr_out1 = 0x04;
inline constexpr uint8_t mcr_out2 = 0x08; // on the PC: gates the interrupt line onto the 8259
inline constexpr uint8_t mcr_loop = 0x10; // loopback
inline constexpr uint8_t mcr_mask = 0x1F;

// LSR: line status.
inline constexpr uint8_t lsr_dr = 0x01;   // data ready
inline constexpr uint8_t lsr_oe = 0x02;   // overrun error
inline constexpr uint8_t lsr_pe = 0x04;   // parity error
inline constexpr uint8_t lsr_fe = 0x08;   // framing error
inline constexpr uint8_t lsr_bi = 0x10;   // break interrupt
inline constexpr uint8_t lsr_thre = 0x20; // transmitter holding register empty
inline constexpr uint8_t lsr_temt = 0x40; // transmitter empty (holding and shift register)

// MSR: modem status lines (high nibble) and what changed since the last read (low nibble).
inline constexpr uint8_t msr_dcts = 0x01; // delta CTS
inline constexpr uint8_t msr_ddsr = 0x02; // delta DSR
inline constexpr uint8_t msr_teri = 0x04; // trailing edge of RI
inline constexpr uint8_t msr_ddcd = 0x08; // delta DCD
inline constexpr uint8_t msr_deltas = 0x0F;
inline constexpr uint8_t msr_cts = 0x10;
inline constexpr uint8_t msr_dsr = 0x20;
inline constexpr uint8_t msr_ri = 0x40;
inline constexpr uint8_t msr_dcd = 0x80; // carrier detect
inline constexpr uint8_t msr_lines = 0xF0;

} // namespace pc::uart
