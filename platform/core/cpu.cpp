// The interrupt flag, the vector table and the delivery of 8259 interrupts to handlers.
#include "platform/cpu.h"

#include <array>

#include "platform/core/core.h"

namespace pc {
namespace {

bool interrupt_flag = true;
bool in_handler = false;
uint64_t handlers_run = 0;
std::array<interrupt_handler, 256> vectors{};

} // namespace

void disable_interrupts() {
    interrupt_flag = false;
}

void enable_interrupts() {
    interrupt_flag = true;
    deliver_interrupts();
}

bool interrupts_enabled() {
    return interrupt_flag;
}

interrupt_handler get_interrupt_vector(uint8_t vector) {
    return vectors[vector];
}

void set_interrupt_vector(uint8_t vector, interrupt_handler handler) {
    vectors[vector] = handler;
}

void deliver_interrupts() {
    // One handler at a time: a handler runs to its end before the next interrupt is taken,
    // even when it sets the flag itself.
    if (in_handler) return;
    while (interrupt_flag) {
        int irq = pic_next_irq();
        if (irq < 0) return;
        pic_acknowledge(irq);
        interrupt_handler handler = vectors[uint8_t(pic_vector_base() + irq)];
        if (!handler) {
            // Nobody owns the vector: end the interrupt, as the BIOS's default handler does.
            pic_io_device()->io_write(0, 0x20);
            continue;
        }
        interrupt_flag = false;
        in_handler = true;
        ++handlers_run;
        handler();
        in_handler = false;
        interrupt_flag = true; // IRET restores the flag the interrupt found set
    }
}

uint64_t cpu_handlers_run() {
    return handlers_run;
}

void cpu_reset() {
    vectors.fill(nullptr);
    interrupt_flag = true;
    in_handler = false;
}

} // namespace pc
