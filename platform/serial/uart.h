// The emulated 8250/16450 UART, one per mapped COM port.
//
// Registers as the chip has them, at base + 0..7: RBR/THR (DLL with DLAB), IER (DLM with DLAB),
// IIR, LCR, MCR, LSR, MSR, SCR. IIR priorities: line status (6), received data (4), transmit
// holding empty (2), modem status (0); 1 = none pending. The transmit-holding-empty interrupt
// appears at once when IER bit 1 is set while the holding register is empty, and is cleared by
// reading IIR (when it is the one reported) or by writing THR. MCR OUT2 gates the interrupt line
// onto the 8259; MCR bit 4 is loopback. Bytes move at the line rate that the divisor and LCR give.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/serial/line.h"
#include "platform/uart_regs.h"

namespace pc {

// COM port n (1..4): base address and IRQ line of the PC (uart_regs.h).
using uart::com_base;
using uart::com_irq;

// Maps one port to a back end (platform start, tests); replaces an earlier mapping. Null
// unmaps.
void uart_attach(int port, std::unique_ptr<LineBackend> line);
LineBackend* uart_line(int port);

// Who is told how the program uses each port (start-up sets it; the host title shows it): the
// line format the program set (rate in bits per second, data bits, parity letter, stop bits),
// and every sample of carrier detect. Either may be null.
struct UartObserver {
    void (*format)(int port, uint32_t rate_bps, int data_bits, char parity, int stop_bits);
    void (*carrier)(int port, bool carrier);
};
void uart_set_observer(const UartObserver& observer);

} // namespace pc
