#include <vector>

#include "platform/core/events.h"
#include "platform/core/pic.h"
#include "platform/idle.h"
#include "platform/ports.h"
#include "test_support.h"

using namespace pc;

namespace {

std::vector<int> taken;
bool end_in_handler = true;
bool flag_seen_in_handler = true;

void irq3_handler() {
    taken.push_back(3);
    flag_seen_in_handler = interrupts_enabled();
    pic_set_irq(3, false);
    if (end_in_handler) outb(0x20, 0x20);
}
void irq4_handler() {
    taken.push_back(4);
    // A handler that enables interrupts is still not interrupted.
    enable_interrupts();
    pic_set_irq(4, false);
    pic_set_irq(3, true);
    EXPECT_EQ(taken.back(), 4);
    outb(0x20, 0x20);
}

// Handlers that take the request and leave the interrupt in service.
void keep_3() {
    taken.push_back(3);
    pic_set_irq(3, false);
}
void keep_4() {
    taken.push_back(4);
    pic_set_irq(4, false);
}

// A device that answers each port with 0x40 + its offset and keeps the last byte written.
struct OffsetDevice : IoDevice {
    uint8_t written = 0;
    uint8_t io_read(uint16_t offset) override { return uint8_t(0x40 + offset); }
    void io_write(uint16_t, uint8_t value) override { written = value; }
};

struct InterruptTest : PlatformTest {
    void SetUp() override {
        PlatformTest::SetUp();
        taken.clear();
        end_in_handler = true;
        set_interrupt_vector(0x0B, irq3_handler);
        set_interrupt_vector(0x0C, irq4_handler);
        outb(0x21, inb(0x21) & ~0x18); // unmask IRQ 3 and 4
    }
};

} // namespace

TEST_F(InterruptTest, MaskStartsAsAtTheDosPrompt) {
    platform_reset();
    EXPECT_EQ(pic_mask(), 0xB8);
    EXPECT_EQ(inb(0x21), 0xB8);
}

TEST_F(InterruptTest, UnmappedPortReadsFF) {
    EXPECT_EQ(inb(0x2F8), 0xFF);
    outb(0x2F8, 0x55); // ignored
    EXPECT_EQ(inb(0x2FB), 0xFF);
}

TEST_F(InterruptTest, MappedPortsAnswerUntilUnmapped) {
    // Below 0x400 and above it, mapped again and unmapped.
    for (uint16_t first : {uint16_t(0x3F8), uint16_t(0x400)}) {
        OffsetDevice one, other;
        io_map(first, 8, &one);
        EXPECT_EQ(inb(uint16_t(first + 2)), 0x42) << first;
        EXPECT_EQ(inb(uint16_t(first + 8)), 0xFF) << first;
        outb(uint16_t(first + 7), 0x5A);
        EXPECT_EQ(one.written, 0x5A) << first;
        io_map(first, 4, &other);
        EXPECT_EQ(inb(uint16_t(first + 3)), 0x43) << first;
        outb(uint16_t(first + 3), 0x11);
        EXPECT_EQ(other.written, 0x11) << first;
        EXPECT_EQ(inb(uint16_t(first + 4)), 0xFF) << first;
        io_unmap(first);
        EXPECT_EQ(inb(first), 0xFF) << first;
    }
    EXPECT_EQ(inb(0x21), pic_mask()); // the 8259 still answers
}

TEST_F(InterruptTest, NotDeliveredWhileDisabled) {
    disable_interrupts();
    pic_set_irq(3, true);
    idle_point();
    delay_ms(10);
    deliver_interrupts();
    EXPECT_TRUE(taken.empty());
    enable_interrupts();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_FALSE(flag_seen_in_handler);
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_EQ(pic_in_service(), 0);
}

TEST_F(InterruptTest, MaskedIrqWaitsForUnmask) {
    outb(0x21, inb(0x21) | 0x08);
    pic_set_irq(3, true);
    idle_point();
    EXPECT_TRUE(taken.empty());
    outb(0x21, inb(0x21) & ~0x08); // delivered right after the write
    EXPECT_EQ(taken.size(), 1u);
}

TEST_F(InterruptTest, InServiceBlocksUntilEndOfInterrupt) {
    end_in_handler = false;
    pic_set_irq(3, true);
    idle_point();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(pic_in_service(), 0x08);
    pic_set_irq(3, true); // a new edge while in service waits
    idle_point();
    EXPECT_EQ(taken.size(), 1u);
    outb(0x20, 0x20);
    EXPECT_EQ(taken.size(), 2u);
}

TEST_F(InterruptTest, PriorityDecidesWhatIsTaken) {
    set_interrupt_vector(0x0B, keep_3);
    set_interrupt_vector(0x0C, keep_4);
    disable_interrupts();
    pic_set_irq(4, true);
    pic_set_irq(3, true);
    enable_interrupts(); // of two requests IRQ 3 goes first; IRQ 4 waits while it is in service
    EXPECT_EQ(taken, (std::vector<int>{3}));
    EXPECT_EQ(pic_in_service(), 0x08);
    outb(0x20, 0x20);
    EXPECT_EQ(taken, (std::vector<int>{3, 4}));
    pic_set_irq(3, true); // a higher priority than the one in service is taken at once
    deliver_interrupts();
    EXPECT_EQ(taken, (std::vector<int>{3, 4, 3}));
    EXPECT_EQ(pic_in_service(), 0x18);
    pic_set_irq(4, true);
    outb(0x20, 0x20); // ends IRQ 3; IRQ 4 is still in service
    EXPECT_EQ(taken, (std::vector<int>{3, 4, 3}));
    outb(0x20, 0x20);
    EXPECT_EQ(taken, (std::vector<int>{3, 4, 3, 4}));
    outb(0x20, 0x20);
    EXPECT_EQ(pic_in_service(), 0);
}

TEST_F(InterruptTest, HandlersNeverNest) {
    pic_set_irq(4, true);
    service_now();
    // IRQ 4 ran first; the IRQ 3 it raised came after it had finished.
    EXPECT_EQ(taken, (std::vector<int>{4, 3}));
}

TEST_F(InterruptTest, DeliveredFromATimerDuringADelay) {
    uint64_t t0 = now_us();
    uint64_t taken_at = 0;
    timer_at(t0 + 5000, [] { pic_set_irq(3, true); });
    timer_at(t0 + 5001, [&] { taken_at = taken.empty() ? 0 : 1; });
    delay_ms(20);
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken_at, 1u);
}

TEST_F(InterruptTest, WithdrawnRequestIsNotDelivered) {
    disable_interrupts();
    pic_set_irq(3, true);
    pic_set_irq(3, false);
    enable_interrupts();
    EXPECT_TRUE(taken.empty());
}

TEST_F(InterruptTest, OrphanIrqIsEndedAndDropped) {
    set_interrupt_vector(0x0B, nullptr);
    pic_set_irq(3, true);
    service_now();
    EXPECT_EQ(pic_in_service(), 0);
    EXPECT_TRUE(taken.empty());
}
