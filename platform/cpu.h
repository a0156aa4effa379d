// The processor's side of interrupts: the interrupt flag and the interrupt vector table.
//
// Emulated hardware interrupts are delivered only while the interrupt flag is set, and only
// at platform calls and idle points of the program thread, never in the middle of code that
// runs with interrupts disabled. An interrupt service routine is an ordinary function; the
// platform clears the interrupt flag while it runs and restores it afterwards.
#pragma once
#include <cstdint>

namespace pc {

using interrupt_handler = void (*)();

void disable_interrupts(); // CLI
void enable_interrupts();  // STI; pending interrupts are delivered at once
bool interrupts_enabled();

// INT 21h functions 35h/25h: get and set a vector (0 to 255). Vectors start out empty (nullptr).
interrupt_handler get_interrupt_vector(uint8_t vector);
void set_interrupt_vector(uint8_t vector, interrupt_handler handler);

// Delivers pending hardware interrupts through the 8259 and the vector table, if the
// interrupt flag is set. Called by idle points; safe to call anywhere on the program thread.
void deliver_interrupts();

} // namespace pc
