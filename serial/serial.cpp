// The interrupt-driven serial port driver: port table, install and removal, the interrupt
// handler and the two rings. It reaches the UART and the 8259 only through port I/O and the
// interrupt vector table, as it would on the real machine.
//
// Sharing rules between the program and the handler: the handler writes the receive ring's
// head and count and the send ring's tail and count; the program writes the receive ring's tail
// and count and the send ring's head and count. Every access of the program to ring state, and
// every read-modify-write of IER, MCR, LCR or the 8259 mask, runs with interrupts disabled.
//
// The model UART is an 8250/16450 without FIFOs, so the handler serves the four identification
// values 0 to 3 only; the FIFO control register is never written.
#include "serial/serial.h"

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/exit.h"
#include "platform/idle.h"
#include "platform/ports.h"
#include "platform/uart_regs.h"

namespace ostrel {

namespace {

namespace uart = pc::uart;

struct PortEntry {
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
};

// Indexed by port number 1..4; entry 0 unused.
// The master 8259 serves IRQ n through vector 8 + n.
constexpr PortEntry com_port(int n) {
    return {uart::com_base[n], uint8_t(uart::com_irq[n]), uint8_t(8 + uart::com_irq[n])};
}
constexpr PortEntry port_table[5] = {
    {0, 0, 0}, com_port(1), com_port(2), com_port(3), com_port(4),
};

constexpr uint16_t pic_command_port = 0x20;
constexpr uint16_t pic_mask_port = 0x21;
constexpr uint8_t pic_end_of_interrupt = 0x20;

constexpr uint16_t receive_size = 1000;
constexpr int16_t send_size = 300;

// Register addresses of the installed port.
uint16_t rbr_thr, ier_port, iir_port, lcr_port, mcr_port, lsr_port, msr_port, scr_port;

// State found at install and put back at removal.
uint8_t saved_ier, saved_mcr, saved_pic_mask, irq_mask_bit, vector_number;
pc::interrupt_handler saved_vector;

bool com_installed = false;

// Receive ring, positions 1..1000 (slot 0 unused).
uint8_t receive_ring[receive_size + 1];
uint16_t receive_head = 1, receive_tail = 1, receive_count = 0;

// Send ring, positions 1..300 (slot 0 unused).
uint8_t send_ring[send_size + 1];
int16_t send_head = 1, send_tail = 1, send_count = 0;

pc::exit_procedure saved_exit_proc = nullptr;

void reset_send_ring() {
    send_count = 0;
    send_head = 1;
    send_tail = 1;
}

void reset_receive_ring() {
    receive_count = 0;
    receive_head = 1;
    receive_tail = 1;
}

// Runs with interrupts disabled, from entry to return.
void com_interrupt_handler() {
    uint8_t iir = pc::inb(iir_port);
    while ((iir & uart::iir_none) == 0) {
        switch (iir & uart::iir_id_mask) {
        case uart::iir_rx: {
            uint8_t byte = pc::inb(rbr_thr);
            if (receive_count < receive_size) {
                receive_ring[receive_head] = byte;
                receive_head = receive_head >= receive_size ? 1 : receive_head + 1;
                ++receive_count;
            }
            break;
        }
        case uart::iir_thre:
            if (send_count < 1) {
                pc::outb(ier_port, pc::inb(ier_port) & ~uart::ier_thre);
            } else if (pc::inb(lsr_port) & uart::lsr_thre) {
                pc::outb(rbr_thr, send_ring[send_tail]);
                send_tail = send_tail >= send_size ? 1 : send_tail + 1;
                --send_count;
            }
            break;
        case uart::iir_modem:
            (void)pc::inb(msr_port);
            break;
        case uart::iir_line:
            (void)pc::inb(lsr_port);
            break;
        }
        iir = pc::inb(iir_port);
    }
    pc::outb(pic_command_port, pic_end_of_interrupt);
}

void com_exit_handler() {
    com_deinstall();
    pc::exit_proc = saved_exit_proc;
}

} // namespace

void com_start() {
    saved_exit_proc = pc::exit_proc;
    pc::exit_proc = com_exit_handler;
}

void com_install(uint16_t port, uint16_t& result) {
    if (com_installed) {
        result = 3;
        return;
    }
    if (port < 1 || port > 4) {
        result = 1;
        return;
    }
    const PortEntry& entry = port_table[port];
    const uint16_t base = entry.base;
    rbr_thr = base + uart::rbr;
    ier_port = base + uart::ier;
    iir_port = base + uart::iir;
    lcr_port = base + uart::lcr;
    mcr_port = base + uart::mcr;
    lsr_port = base + uart::lsr;
    msr_port = base + uart::msr;
    scr_port = base + uart::scr;
    vector_number = entry.vector;
    irq_mask_bit = static_cast<uint8_t>(1u << entry.irq);

    // Presence test: a UART reads back the 0 just written to IER; an empty bus reads 0xFF.
    saved_ier = pc::inb(ier_port);
    pc::outb(ier_port, 0);
    if (pc::inb(ier_port) != 0) {
        result = 2;
        return;
    }
    result = 0;

    pc::disable_interrupts();
    saved_pic_mask = pc::inb(pic_mask_port);
    pc::outb(pic_mask_port, saved_pic_mask | irq_mask_bit);
    pc::enable_interrupts();

    reset_send_ring();
    reset_receive_ring();

    saved_vector = pc::get_interrupt_vector(vector_number);
    pc::set_interrupt_vector(vector_number, com_interrupt_handler);
    com_installed = true;

    pc::outb(lcr_port, uart::lcr_8_bits);

    pc::disable_interrupts();
    saved_mcr = pc::inb(mcr_port);
    pc::outb(mcr_port, (saved_mcr & uart::mcr_dtr) | uart::mcr_rts | uart::mcr_out2);
    pc::enable_interrupts();

    pc::outb(ier_port, uart::ier_rx);

    pc::disable_interrupts();
    pc::outb(pic_mask_port, pc::inb(pic_mask_port) & static_cast<uint8_t>(~irq_mask_bit));
    pc::enable_interrupts();
}

void com_deinstall() {
    if (!com_installed) return;
    com_installed = false;
    pc::outb(mcr_port, saved_mcr);
    pc::outb(ier_port, saved_ier);
    pc::disable_interrupts();
    uint8_t mask = pc::inb(pic_mask_port) & static_cast<uint8_t>(~irq_mask_bit);
    pc::outb(pic_mask_port, mask | (saved_pic_mask & irq_mask_bit));
    pc::enable_interrupts();
    pc::set_interrupt_vector(vector_number, saved_vector);
}

void com_set_speed(uint16_t rate_bps) {
    if (!com_installed) return;
    uint32_t rate = rate_bps < 2 ? 2 : rate_bps;
    uint16_t divisor = static_cast<uint16_t>(uart::divisor_clock_hz / rate);
    pc::disable_interrupts();
    pc::outb(lcr_port, pc::inb(lcr_port) | uart::lcr_dlab);
    pc::outw(rbr_thr, divisor); // DLL, then DLM
    pc::outb(lcr_port, pc::inb(lcr_port) & ~uart::lcr_dlab);
    pc::enable_interrupts();
}

void com_set_format(uint8_t parity_code, uint8_t stop_bits) {
    // 8N, 7E, 7O, 7S (space), 7M (mark).
    static constexpr uint8_t format_lcr[5] = {
        uart::lcr_8_bits,
        uart::lcr_7_bits | uart::lcr_parity | uart::lcr_even,
        uart::lcr_7_bits | uart::lcr_parity,
        uart::lcr_7_bits | uart::lcr_parity | uart::lcr_even | uart::lcr_stick,
        uart::lcr_7_bits | uart::lcr_parity | uart::lcr_stick,
    };
    // Codes outside 0..4 are a caller error; they are served as code 0 rather than reading
    // past the table.
    uint8_t value = format_lcr[parity_code <= 4 ? parity_code : 0];
    if (stop_bits == 2) value |= uart::lcr_two_stop;
    pc::disable_interrupts();
    pc::outb(lcr_port, (pc::inb(lcr_port) & uart::lcr_break) | value);
    pc::enable_interrupts();
}

void com_raise_dtr() {
    if (!com_installed) return;
    pc::disable_interrupts();
    pc::outb(mcr_port, pc::inb(mcr_port) | uart::mcr_dtr);
    pc::enable_interrupts();
}

void com_lower_dtr() {
    if (!com_installed) return;
    pc::disable_interrupts();
    pc::outb(mcr_port, pc::inb(mcr_port) & ~uart::mcr_dtr);
    pc::enable_interrupts();
}

void com_set_break(bool on) {
    if (!com_installed) return;
    pc::disable_interrupts();
    uint8_t lcr = pc::inb(lcr_port);
    pc::outb(lcr_port, on ? (lcr | uart::lcr_break) : (lcr & ~uart::lcr_break));
    pc::enable_interrupts();
}

bool com_send_room() {
    if (!com_installed) return true;
    pc::disable_interrupts();
    bool room = send_count < send_size;
    pc::enable_interrupts();
    return room;
}

void com_send(uint8_t byte) {
    if (!com_installed) return;
    while (!com_send_room())
        pc::idle_point();
    // The driver may have been removed while waiting (an exit procedure run from a signal).
    if (!com_installed) return;
    pc::disable_interrupts();
    send_ring[send_head] = byte;
    send_head = send_head >= send_size ? 1 : send_head + 1;
    ++send_count;
    pc::outb(ier_port, pc::inb(ier_port) | uart::ier_thre);
    pc::enable_interrupts();
}

void com_send_string(std::string_view s) {
    for (char c : s)
        com_send(static_cast<uint8_t>(c));
    com_send(13);
}

void com_send_paced(std::string_view s, uint16_t byte_delay_ms, uint16_t end_delay_ms) {
    for (char c : s) {
        com_send(static_cast<uint8_t>(c));
        pc::delay_ms(byte_delay_ms);
    }
    pc::delay_ms(end_delay_ms);
}

uint8_t com_receive() {
    if (!com_installed) return 0;
    pc::disable_interrupts();
    if (receive_count == 0) {
        pc::enable_interrupts();
        return 0;
    }
    uint8_t byte = receive_ring[receive_tail];
    receive_tail = receive_tail >= receive_size ? 1 : receive_tail + 1;
    --receive_count;
    pc::enable_interrupts();
    return byte;
}

bool com_receive_empty() {
    if (!com_installed) return true;
    pc::disable_interrupts();
    bool empty = receive_count == 0;
    pc::enable_interrupts();
    return empty;
}

bool com_carrier_detect() {
    if (!com_installed) return false;
    return (pc::inb(msr_port) & uart::msr_dcd) != 0;
}

uint32_t com_character_ns() {
    if (!com_installed) return 0;
    pc::disable_interrupts();
    uint8_t lcr = pc::inb(lcr_port);
    pc::outb(lcr_port, lcr | uart::lcr_dlab);
    uint32_t divisor = pc::inb(rbr_thr) | uint32_t(pc::inb(ier_port)) << 8;
    pc::outb(lcr_port, lcr);
    pc::enable_interrupts();
    // Start bit, 5 to 8 data bits, the parity bit when enabled, 1 or 2 stop bits.
    uint32_t bits = 1 + 5 + (lcr & uart::lcr_word_mask) + ((lcr & uart::lcr_parity) ? 1 : 0) +
                    ((lcr & uart::lcr_two_stop) ? 2 : 1);
    return uint32_t(uint64_t(bits) * divisor * 1'000'000'000ull / uart::divisor_clock_hz);
}

void com_clear_receive() {
    pc::disable_interrupts();
    reset_receive_ring();
    pc::enable_interrupts();
}

void com_clear_send() {
    pc::disable_interrupts();
    reset_send_ring();
    pc::enable_interrupts();
}

bool com_is_installed() {
    return com_installed;
}

} // namespace ostrel
