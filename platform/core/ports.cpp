// Port I/O: a short table of mapped ranges; the 8259 answers at 0x20/0x21 from the start.
// After every access pending interrupts are delivered, as the processor would take them
// after the instruction.
#include "platform/ports.h"

#include <vector>

#include "platform/core/core.h"
#include "platform/cpu.h"

namespace pc {
namespace {

struct Range {
    uint16_t first, count;
    IoDevice* device;
};

std::vector<Range>& ranges() {
    static std::vector<Range> table{{0x20, 2, pic_io_device()}};
    return table;
}

const Range* find(uint16_t port) {
    for (const Range& r : ranges())
        if (port >= r.first && port - r.first < r.count) return &r;
    return nullptr;
}

} // namespace

uint8_t inb(uint16_t port) {
    const Range* r = find(port);
    uint8_t value = r ? r->device->io_read(uint16_t(port - r->first)) : 0xFF;
    deliver_interrupts();
    return value;
}

void outb(uint16_t port, uint8_t value) {
    if (const Range* r = find(port)) r->device->io_write(uint16_t(port - r->first), value);
    deliver_interrupts();
}

void outw(uint16_t port, uint16_t value) {
    outb(port, uint8_t(value));
    outb(uint16_t(port + 1), uint8_t(value >> 8));
}

void io_map(uint16_t first, uint16_t count, IoDevice* device) {
    io_unmap(first);
    if (device && count > 0) ranges().push_back({first, count, device});
}

void io_unmap(uint16_t first) {
    auto& t = ranges();
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (it->first == first) {
            t.erase(it);
            return;
        }
    }
}

} // namespace pc
