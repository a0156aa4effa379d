// Port I/O dispatched to emulated devices (8259, UARTs).
//
// A port where no device answers reads 0xFF and ignores writes, as on a PC bus without a card.
#pragma once
#include <cstdint>

namespace pc {

uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);
// 16-bit output: low byte to port, high byte to port + 1.
void outw(uint16_t port, uint16_t value);

// Device side: a device answers for ports [first, first + count).
struct IoDevice {
    virtual ~IoDevice() = default;
    virtual uint8_t io_read(uint16_t offset) = 0;
    virtual void io_write(uint16_t offset, uint8_t value) = 0;
};
void io_map(uint16_t first, uint16_t count, IoDevice* device);
void io_unmap(uint16_t first);

} // namespace pc
