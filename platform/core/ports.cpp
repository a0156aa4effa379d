// Port I/O: a short table of mapped ranges; the 8259 answers at 0x20/0x21 from the start.
// After every access pending interrupts are delivered, as the processor would take them
// after the instruction. The ports of the PC's I/O space below 0x400 find their device in a
// table made from the ranges whenever they change; the rest search the ranges.
#include "platform/ports.h"

#include <array>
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

// The device at each port below this, and the first port of its range.
constexpr size_t table_ports = 0x400;
struct Answer {
    IoDevice* device = nullptr;
    uint16_t first = 0;
};
std::array<Answer, table_ports> by_port{};
bool by_port_made = false;

// The ranges into by_port: where ranges overlap, the one mapped first answers.
void make_by_port() {
    by_port.fill(Answer{});
    const auto& t = ranges();
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        for (uint32_t port = it->first; port < uint32_t(it->first) + it->count; ++port)
            if (port < table_ports) by_port[port] = {it->device, it->first};
    by_port_made = true;
}

Answer find(uint16_t port) {
    if (port < table_ports) {
        if (!by_port_made) make_by_port();
        return by_port[port];
    }
    for (const Range& r : ranges())
        if (port >= r.first && port - r.first < r.count) return {r.device, r.first};
    return {};
}

} // namespace

uint8_t inb(uint16_t port) {
    Answer a = find(port);
    uint8_t value = a.device ? a.device->io_read(uint16_t(port - a.first)) : 0xFF;
    deliver_interrupts();
    return value;
}

void outb(uint16_t port, uint8_t value) {
    Answer a = find(port);
    if (a.device) a.device->io_write(uint16_t(port - a.first), value);
    deliver_interrupts();
}

void outw(uint16_t port, uint16_t value) {
    outb(port, uint8_t(value));
    outb(uint16_t(port + 1), uint8_t(value >> 8));
}

void io_map(uint16_t first, uint16_t count, IoDevice* device) {
    io_unmap(first);
    if (device && count > 0) ranges().push_back({first, count, device});
    by_port_made = false;
}

void io_unmap(uint16_t first) {
    auto& t = ranges();
    for (auto it = t.begin(); it != t.end(); ++it) {
        if (it->first == first) {
            t.erase(it);
            break;
        }
    }
    by_port_made = false;
}

} // namespace pc
