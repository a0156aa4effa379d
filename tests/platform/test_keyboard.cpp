#include "platform/core/pic.h"
#include "platform/keys.h"
#include "test_support.h"

using namespace pc;

using KeyboardTest = PlatformTest;

TEST_F(KeyboardTest, BufferHeadAndTailInTheDataArea) {
    EXPECT_EQ(bda_read16(bda_kb_head), 0x1E);
    EXPECT_EQ(bda_read16(bda_kb_tail), 0x1E);
    bios_key_typed(key_for_char('a'));
    EXPECT_EQ(bda_read16(bda_kb_head), 0x1E);
    EXPECT_EQ(bda_read16(bda_kb_tail), 0x20);
    EXPECT_EQ(bda_read16(0x1E), 0x1E61);
    EXPECT_TRUE(bios_key_available());
    EXPECT_EQ(bios_peek_key(), 0x1E61);
    EXPECT_EQ(bios_read_key(), 0x1E61);
    EXPECT_EQ(bda_read16(bda_kb_head), 0x20);
    EXPECT_FALSE(bios_key_available());
}

TEST_F(KeyboardTest, ClearingByTailEqualsHead) {
    for (char c : std::string("hello"))
        bios_key_typed(key_for_char(uint8_t(c)));
    ASSERT_TRUE(key_pressed());
    bda_write16(bda_kb_tail, bda_read16(bda_kb_head));
    EXPECT_FALSE(key_pressed());
    bios_key_typed(key_for_char('x'));
    EXPECT_EQ(read_key(), 'x');
}

TEST_F(KeyboardTest, ProgramClearingTheRingAlsoDropsQueuedKeys) {
    for (int i = 0; i < 30; ++i)
        bios_key_typed(key_for_char('p')); // 15 in the ring, 15 queued
    bda_write16(bda_kb_tail, bda_read16(bda_kb_head));
    EXPECT_FALSE(key_pressed());
    // Reading the ring empty is not a clear: queued keys keep coming.
    for (int i = 0; i < 20; ++i)
        bios_key_typed(key_for_char(uint8_t('a' + i)));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(read_key(), 'a' + i);
}

TEST_F(KeyboardTest, FlushDropsTheBufferAndTheHostQueue) {
    for (int i = 0; i < 30; ++i)
        bios_key_typed(key_for_char('k'));
    bios_flush_keys();
    EXPECT_FALSE(key_pressed());
    EXPECT_EQ(bda_read16(bda_kb_head), bda_read16(bda_kb_tail));
    bios_key_typed(key_for_char('n'));
    EXPECT_EQ(read_key(), 'n');
    EXPECT_FALSE(key_pressed());
}

TEST_F(KeyboardTest, FullBufferOverflowsIntoHostQueueInOrder) {
    // The ring holds 15 words; the rest wait and lose nothing.
    for (int i = 0; i < 40; ++i)
        bios_key_typed(key_for_char(uint8_t('A' + i % 26)));
    int n = 0;
    while (key_pressed()) {
        EXPECT_EQ(read_key(), 'A' + n % 26);
        ++n;
    }
    EXPECT_EQ(n, 40);
}

TEST_F(KeyboardTest, RingWrapsAround) {
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i)
            bios_key_typed(key_for_char(uint8_t('0' + i)));
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(read_key(), '0' + i);
    }
    EXPECT_GE(bda_read16(bda_kb_head), 0x1E);
    EXPECT_LT(bda_read16(bda_kb_head), 0x3E);
}

TEST_F(KeyboardTest, ExtendedKeyReadsAsZeroThenScanCode) {
    struct Case {
        const char* name;
        uint8_t scan_code;
    } cases[] = {{"F1", 59},   {"F10", 68},   {"Up", 72},    {"PgUp", 73},  {"Down", 80},
                 {"PgDn", 81}, {"Home", 71},  {"End", 79},   {"Ins", 82},   {"Del", 83},
                 {"Left", 75}, {"Right", 77}, {"Alt-X", 45}, {"Alt-Q", 16}, {"Alt-M", 50}};
    for (const Case& c : cases) {
        auto w = key_for_name(c.name);
        ASSERT_TRUE(w) << c.name;
        bios_key_typed(*w);
        EXPECT_EQ(read_key(), 0) << c.name;
        EXPECT_TRUE(key_pressed()) << c.name;
        EXPECT_EQ(read_key(), c.scan_code) << c.name;
    }
}

TEST_F(KeyboardTest, NamedAndPlainKeyWords) {
    EXPECT_EQ(*key_for_name("Enter"), 0x1C0D);
    EXPECT_EQ(*key_for_name("Esc"), 0x011B);
    EXPECT_EQ(*key_for_name("Backspace"), 0x0E08);
    EXPECT_EQ(*key_for_name("Tab"), 0x0F09);
    EXPECT_EQ(*key_for_name("Ctrl-A"), 0x1E01);
    EXPECT_EQ(*key_for_name("Ctrl-Z"), 0x2C1A);
    EXPECT_EQ(*key_for_name("ctrl-c"), 0x2E03);
    EXPECT_FALSE(key_for_name("F11"));
    EXPECT_FALSE(key_for_name("F0"));
    EXPECT_FALSE(key_for_name("Ctrl-1"));
    EXPECT_FALSE(key_for_name("Break"));
    EXPECT_EQ(key_for_char('A'), 0x1E41);
    EXPECT_EQ(key_for_char(' '), 0x3920);
    EXPECT_EQ(key_for_char('1'), 0x0231);
    EXPECT_EQ(key_for_char(0x82), 0x0082);
}

TEST_F(KeyboardTest, BreakEmptiesTheBufferAndIsPending) {
    bios_key_typed(key_for_char('a'));
    bios_break_typed();
    EXPECT_FALSE(bios_key_available());
    EXPECT_TRUE(break_pending());
    EXPECT_TRUE(key_pressed()); // the console lets the next read see it
    clear_break();
    EXPECT_FALSE(key_pressed());
}

TEST_F(KeyboardTest, BiosServiceDeliversInterruptsWhenFlagIsClear) {
    static int count = 0;
    count = 0;
    set_interrupt_vector(0x0B, [] {
        ++count;
        pic_set_irq(3, false);
        pic_io_device()->io_write(0, 0x20);
    });
    pic_io_device()->io_write(1, 0x00);
    disable_interrupts();
    pic_set_irq(3, true);
    (void)bios_key_available();
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(interrupts_enabled());
    enable_interrupts();
}
