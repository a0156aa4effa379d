// The BIOS data area and the keyboard service: the 16-word type-ahead ring at 0040:001E with
// head and tail words at 0040:001A/001C, the host-side overflow queue and the break flag.
#include "platform/bios.h"

#include <algorithm>
#include <array>
#include <deque>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/idle.h"

namespace pc {
namespace {

std::array<uint8_t, 256> bda{};
std::deque<uint16_t> host_queue;
bool break_flag = false;
bool bda_ready = false;

void init_bda() {
    if (bda_ready) return;
    bda_ready = true;
    bda.fill(0);
    bda[bda_equipment] = 0x20; // 80 x 25 colour
    bda[bda_kb_head] = bda_kb_buffer;
    bda[bda_kb_tail] = bda_kb_buffer;
    bda[0x80] = bda_kb_buffer; // buffer start and end words
    bda[0x82] = bda_kb_end;
    bda[0x49] = 3;  // video mode
    bda[0x4A] = 80; // columns
}

void raw_write16(uint16_t offset, uint16_t value) {
    init_bda();
    bda[offset & 0xFF] = uint8_t(value);
    bda[(offset + 1) & 0xFF] = uint8_t(value >> 8);
}

// A word of the data area outside the timer count, which needs no refresh to be read.
uint16_t raw_read16(uint16_t offset) {
    init_bda();
    return uint16_t(bda[offset & 0xFF] | bda[(offset + 1) & 0xFF] << 8);
}

// The ring pointers as a program may have left them: anything outside the buffer or odd is
// brought back into it so a wild write cannot make the BIOS read outside its area.
uint16_t ring_pointer(uint16_t at) {
    uint16_t p = raw_read16(at);
    if (p < bda_kb_buffer || p >= bda_kb_end || (p & 1) != 0) p = bda_kb_buffer;
    return p;
}

uint16_t ring_next(uint16_t p) {
    p = uint16_t(p + 2);
    return p >= bda_kb_end ? bda_kb_buffer : p;
}

bool ring_put(uint16_t word) {
    uint16_t tail = ring_pointer(bda_kb_tail);
    uint16_t next = ring_next(tail);
    if (next == ring_pointer(bda_kb_head)) return false; // full
    raw_write16(tail, word);
    raw_write16(bda_kb_tail, next);
    return true;
}

bool ring_empty() {
    // Equal words are equal pointers; only unequal ones need bringing into the buffer.
    if (raw_read16(bda_kb_head) == raw_read16(bda_kb_tail)) return true;
    return ring_pointer(bda_kb_head) == ring_pointer(bda_kb_tail);
}

// The BIOS keyboard service runs with interrupts enabled, whatever the caller had: pending
// interrupts are taken on entry and while it waits; the caller's flag comes back on return.
struct BiosService {
    bool was_enabled = interrupts_enabled();
    BiosService() { enable_interrupts(); }
    ~BiosService() {
        if (!was_enabled) disable_interrupts();
    }
};

void (*key_feed)() = nullptr;
void (*key_seen)() = nullptr;

// Looks for a key: serves the host, moves queued keys in, and lets the key script type the
// next key when the buffer is empty.
bool look_for_key() {
    bios_drain_host_queue();
    bool found = !ring_empty();
    if (!found && key_feed) {
        key_feed();
        found = !ring_empty();
    }
    if (found && key_seen) key_seen();
    return found;
}

} // namespace

void bios_set_key_source(void (*feed)(), void (*seen)()) {
    key_feed = feed;
    key_seen = seen;
}

void bios_ticks_refresh() {
    uint32_t ticks = clock_ticks();
    raw_write16(0x6C, uint16_t(ticks));
    raw_write16(0x6E, uint16_t(ticks >> 16));
}

namespace {
// The timer count at 0040:006C is kept current for programs that read the data area.
void refresh_if_timer(uint16_t offset) {
    if ((offset & 0xFF) >= 0x6C && (offset & 0xFF) < 0x70) bios_ticks_refresh();
}
} // namespace

uint8_t bda_read8(uint16_t offset) {
    init_bda();
    refresh_if_timer(offset);
    return bda[offset & 0xFF];
}

uint16_t bda_read16(uint16_t offset) {
    init_bda();
    refresh_if_timer(offset);
    return uint16_t(bda[offset & 0xFF] | bda[(offset + 1) & 0xFF] << 8);
}

namespace {
// A program that empties the buffer (tail := head) means every key typed so far: the keys
// waiting in the host-side queue go too.
void after_program_write(uint16_t offset) {
    uint16_t o = offset & 0xFF;
    bool touches_ring_pointers = o <= bda_kb_tail + 1 && o + 1 >= bda_kb_head;
    if (touches_ring_pointers && ring_empty()) host_queue.clear();
}
} // namespace

void bda_write8(uint16_t offset, uint8_t value) {
    init_bda();
    bda[offset & 0xFF] = value;
    after_program_write(offset);
}

void bda_write16(uint16_t offset, uint16_t value) {
    raw_write16(offset, value);
    after_program_write(offset);
}

void bios_drain_host_queue() {
    while (!host_queue.empty() && ring_put(host_queue.front()))
        host_queue.pop_front();
}

bool bios_key_available() {
    BiosService service;
    bool found = look_for_key();
    idle_point(found);
    if (!found) found = look_for_key();
    return found;
}

uint16_t bios_peek_key() {
    BiosService service;
    if (!look_for_key()) return 0;
    return raw_read16(ring_pointer(bda_kb_head));
}

void bios_wait_for_key(bool stop_on_break) {
    BiosService service;
    bool presented = false;
    for (;;) {
        service_now();
        if (look_for_key()) return;
        if (stop_on_break && break_flag) return;
        present_refresh(!presented);
        presented = true;
        // Sleep until something happens: a host key, a timer (a scripted key among them), the
        // key script's watch (a wake-by limit), a screen to present or a signal.
        uint64_t wait = present_due_in_us();
        uint64_t now = now_us();
        uint64_t wake = idle_wake_by_limit(now);
        if (wake != UINT64_MAX && wake > now) wait = std::min(wait, wake - now);
        run_events(wait);
        idle_wake_by_reached();
    }
}

uint16_t bios_read_key() {
    bios_wait_for_key(false);
    uint16_t head = ring_pointer(bda_kb_head);
    uint16_t word = raw_read16(head);
    raw_write16(bda_kb_head, ring_next(head));
    bios_drain_host_queue();
    return word;
}

void bios_key_typed(uint16_t key_word) {
    bios_drain_host_queue();
    if (!host_queue.empty() || !ring_put(key_word)) host_queue.push_back(key_word);
}

void bios_flush_keys() {
    host_queue.clear();
    bda_write16(bda_kb_tail, ring_pointer(bda_kb_head));
}

void bios_break_typed() {
    host_queue.clear();
    bda_write16(bda_kb_tail, ring_pointer(bda_kb_head));
    bda_write8(0x71, uint8_t(bda_read8(0x71) | 0x80)); // the BIOS break bit
    break_flag = true;
}

bool break_pending() {
    return break_flag;
}

void clear_break() {
    break_flag = false;
}

void bios_reset() {
    bda_ready = false;
    init_bda();
    host_queue.clear();
    break_flag = false;
}

} // namespace pc
