// The master 8259: request, mask and in-service registers, fixed priority (IRQ 0 highest),
// non-specific and specific end of interrupt, OCW3 register reads and ICW1..ICW4 set-up.
#include "platform/core/pic.h"

#include <bit>

#include "platform/core/core.h"

namespace pc {
namespace {

constexpr uint8_t initial_mask = 0xB8;

struct Pic8259 : IoDevice {
    uint8_t irr = 0, isr = 0, imr = initial_mask;
    uint8_t lines = 0; // current request line levels
    uint8_t vector_base = 8;
    bool read_isr = false; // OCW3 choice for reads of port 0x20
    int init_step = 0;     // 0 = running; 2..4 = waiting for ICW2..ICW4
    bool expect_icw4 = false;

    uint8_t io_read(uint16_t offset) override {
        if (offset == 1) return imr;
        return read_isr ? isr : irr;
    }

    void io_write(uint16_t offset, uint8_t value) override {
        if (offset == 0) {
            if (value & 0x10) { // ICW1: start of initialisation
                init_step = 2;
                expect_icw4 = value & 0x01;
                imr = 0;
                isr = 0;
                irr = 0;
                read_isr = false;
            } else if ((value & 0x18) == 0x08) { // OCW3
                if (value & 0x02) read_isr = value & 0x01;
            } else { // OCW2
                uint8_t kind = value & 0xE0;
                if (kind == 0x20)
                    end_highest();
                else if (kind == 0x60)
                    isr &= uint8_t(~(1u << (value & 7)));
            }
            return;
        }
        switch (init_step) {
        case 2:
            vector_base = value & 0xF8;
            init_step = 3; // single master: ICW3 is still sent by the BIOS, accept it
            return;
        case 3:
            init_step = expect_icw4 ? 4 : 0;
            return;
        case 4:
            init_step = 0;
            return;
        default:
            imr = value; // OCW1
        }
    }

    void end_highest() {
        for (int i = 0; i < 8; ++i) {
            if (isr & (1u << i)) {
                isr &= uint8_t(~(1u << i));
                return;
            }
        }
    }
};

Pic8259 pic;

} // namespace

void pic_set_irq(int irq, bool level) {
    if (irq < 0 || irq > 7) return;
    uint8_t bit = uint8_t(1u << irq);
    bool was = pic.lines & bit;
    if (level) {
        pic.lines |= bit;
        if (!was) pic.irr |= bit; // rising edge
    } else {
        pic.lines &= uint8_t(~bit);
        pic.irr &= uint8_t(~bit); // a request withdrawn before it was taken is gone
    }
}

uint8_t pic_mask() {
    return pic.imr;
}
uint8_t pic_in_service() {
    return pic.isr;
}

IoDevice* pic_io_device() {
    return &pic;
}

int pic_next_irq() {
    uint8_t pending = pic.irr & uint8_t(~pic.imr);
    if (pending == 0 || pic.init_step != 0) return -1;
    int irq = std::countr_zero(pending);
    // Taken only when no interrupt of this or a higher priority is in service.
    if (pic.isr & uint8_t((2u << irq) - 1)) return -1;
    return irq;
}

void pic_acknowledge(int irq) {
    uint8_t bit = uint8_t(1u << irq);
    pic.irr &= uint8_t(~bit);
    pic.isr |= bit;
}

uint8_t pic_vector_base() {
    return pic.vector_base;
}

void pic_reset() {
    pic = Pic8259{};
}

} // namespace pc
