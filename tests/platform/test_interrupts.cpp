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
