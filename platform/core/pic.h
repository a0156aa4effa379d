// The master 8259 interrupt controller at ports 0x20 (command) and 0x21 (mask register).
//
// IRQ n is delivered on vector 8 + n (IRQ 3 -> 0x0B, IRQ 4 -> 0x0C) when its request line is
// raised, its mask bit is clear, no interrupt of equal or higher priority is in service and the
// processor's interrupt flag is set. Writing 0x20 to port 0x20 is the non-specific end of
// interrupt: it ends the highest-priority interrupt in service. The mask register starts as
// 0xB8, as a PC leaves it at the DOS prompt (IRQ 3, 4, 5 and 7 masked).
#pragma once
#include <cstdint>

namespace pc {

// Device side: the level of an IRQ request line (edge-triggered as on the PC: a rising edge
// requests an interrupt).
void pic_set_irq(int irq, bool level);

// Reads for tests: the mask register and the in-service register.
uint8_t pic_mask();
uint8_t pic_in_service();

} // namespace pc
