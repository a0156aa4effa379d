/*
 * Exercises the keyboard from the typed key word to the character a program reads. Words put in
 * with bios_key_typed land in the type-ahead ring in the BIOS data area, or wait in a host queue
 * when the ring is full, and come out through the bios_ calls as whole words or through read_key
 * as single bytes. The fixture tests watch the ring's head and tail while that happens, and cover
 * clearing, flushing and break. The KeyTable tests need no machine state: they compare the
 * key-to-word functions with literal words and with each other.
 */
#include "platform/core/pic.h"
#include "platform/keys.h"
#include "test_support.h"

using namespace pc;

using KeyboardTest = PlatformTest;

// Head and tail are byte offsets, and equal values mean an empty ring. Typing moves only the tail,
// by one 2-byte word (0x1E to 0x20), and reading moves the head after it.
TEST_F(KeyboardTest, BufferHeadAndTailInTheDataArea) {
    EXPECT_EQ(bda_read16(bda_kb_head), 0x1E);
    EXPECT_EQ(bda_read16(bda_kb_tail), 0x1E);
    bios_key_typed(key_for_char('a'));
    EXPECT_EQ(bda_read16(bda_kb_head), 0x1E);
    EXPECT_EQ(bda_read16(bda_kb_tail), 0x20);
    // The first 0x1E is the address of the first slot. In the value, 0x1E is the scan code in the
    // high byte and 0x61 is 'a' in the low byte.
    EXPECT_EQ(bda_read16(0x1E), 0x1E61);
    EXPECT_TRUE(bios_key_available());
    // Peeking must leave the head alone, so the read that follows still gets the same word.
    EXPECT_EQ(bios_peek_key(), 0x1E61);
    EXPECT_EQ(bios_read_key(), 0x1E61);
    EXPECT_EQ(bda_read16(bda_kb_head), 0x20);
    EXPECT_FALSE(bios_key_available());
}

TEST_F(KeyboardTest, ClearingByTailEqualsHead) {
    for (char c : std::string("hello"))
        bios_key_typed(key_for_char(uint8_t(c)));
    ASSERT_TRUE(key_pressed());
    // Old programs empty the buffer by storing the head into the tail, so the next look has to go
    // by the data area and not by a private count of keys.
    bda_write16(bda_kb_tail, bda_read16(bda_kb_head));
    EXPECT_FALSE(key_pressed());
    bios_key_typed(key_for_char('x'));
    EXPECT_EQ(read_key(), 'x');
}

TEST_F(KeyboardTest, ProgramClearingTheRingAlsoDropsQueuedKeys) {
    for (int i = 0; i < 30; ++i)
        bios_key_typed(key_for_char('p')); // 15 in the ring, 15 queued
    // The store touches only the ring, yet the 15 queued words must go too. Otherwise they would
    // refill the ring and the program would see keys it had just thrown away.
    bda_write16(bda_kb_tail, bda_read16(bda_kb_head));
    EXPECT_FALSE(key_pressed());
    // Reading the ring empty is not a clear: queued keys keep coming.
    for (int i = 0; i < 20; ++i)
        bios_key_typed(key_for_char(uint8_t('a' + i)));
    // Five of these 20 keys have to pass through the queue. Here the head catches up with the tail
    // by reading, which also leaves them equal and must not be mistaken for the clear above.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(read_key(), 'a' + i);
}

TEST_F(KeyboardTest, FlushDropsTheBufferAndTheHostQueue) {
    for (int i = 0; i < 30; ++i)
        bios_key_typed(key_for_char('k'));
    // The flush has both places to empty, since 15 of the 30 keys are in the queue. The 'n' typed
    // afterwards must come out first and alone, which shows that no 'k' was left in either.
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
    // 25 of the 40 keys went to the queue. The sequence runs A to Z and then A to N, so a key
    // lost, doubled or out of order shows as a wrong letter.
    int n = 0;
    while (key_pressed()) {
        EXPECT_EQ(read_key(), 'A' + n % 26);
        ++n;
    }
    // The loop stops at the first false key_pressed, so only this count shows that refilling from
    // the queue left no gap in which the keyboard looked empty.
    EXPECT_EQ(n, 40);
}

// The ring spans 0x1E to 0x3E, 16 slots of two bytes. Three rounds of ten move the pointers 30
// slots, so they must pass the end once, and the digits must still come out in order.
TEST_F(KeyboardTest, RingWrapsAround) {
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i)
            bios_key_typed(key_for_char(uint8_t('0' + i)));
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(read_key(), '0' + i);
    }
    EXPECT_GE(bda_read16(bda_kb_head), 0x1E);
    // 0x3E is one past the last slot; a pointer that reaches it has to go back to 0x1E.
    EXPECT_LT(bda_read16(bda_kb_head), 0x3E);
}

// A key without a character has a zero low byte. read_key hands that zero out first and the scan
// code on the next call, so Alt-X reads as 0 and then 45.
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
        // The second half still counts as a key waiting. A program that tests key_pressed before
        // each read would otherwise miss the scan code.
        EXPECT_TRUE(key_pressed()) << c.name;
        EXPECT_EQ(read_key(), c.scan_code) << c.name;
    }
}

// The high byte is the scan code and the low byte the character: Ctrl-A is 0x1E01, the A key with
// character 1.
TEST_F(KeyboardTest, NamedAndPlainKeyWords) {
    EXPECT_EQ(*key_for_name("Enter"), 0x1C0D);
    EXPECT_EQ(*key_for_name("Esc"), 0x011B);
    EXPECT_EQ(*key_for_name("Backspace"), 0x0E08);
    EXPECT_EQ(*key_for_name("Tab"), 0x0F09);
    EXPECT_EQ(*key_for_name("Ctrl-A"), 0x1E01);
    EXPECT_EQ(*key_for_name("Ctrl-Z"), 0x2C1A);
    // Names match without regard to case.
    EXPECT_EQ(*key_for_name("ctrl-c"), 0x2E03);
    // F11 has words in the key table but no name here, so key scripts cannot type it. Break is not
    // a key word at all; it comes in through bios_break_typed.
    EXPECT_FALSE(key_for_name("F11"));
    EXPECT_FALSE(key_for_name("F0"));
    EXPECT_FALSE(key_for_name("Ctrl-1"));
    EXPECT_FALSE(key_for_name("Break"));
    EXPECT_EQ(key_for_char('A'), 0x1E41);
    EXPECT_EQ(key_for_char(' '), 0x3920);
    EXPECT_EQ(key_for_char('1'), 0x0231);
    // A character that no key types gets scan code zero and keeps its own code in the low byte.
    EXPECT_EQ(key_for_char(0x82), 0x0082);
}

// The words a PC's BIOS gives, key by key, against the table.
TEST(KeyTable, WordsAsThePcGivesThem) {
    // The KeyShifts fields stand in the order shift, ctrl, alt, num_lock. A word of 0 in the table
    // below means that the combination types nothing.
    constexpr KeyShifts none{}, shift = with_shift, ctrl = with_ctrl, alt = with_alt;
    constexpr KeyShifts num{false, false, false, true}, num_shift{true, false, false, true};
    constexpr KeyShifts ctrl_alt{false, true, true, false}, shift_ctrl{true, true, false, false};
    struct Case {
        PcKey key;
        KeyShifts shifts;
        uint16_t word;
    } cases[] = {
        // Letters: plain, Shift, Ctrl, Alt; Alt wins over Ctrl, Ctrl over Shift.
        {PcKey::a, none, 0x1E61},
        {PcKey::a, shift, 0x1E41},
        {PcKey::a, ctrl, 0x1E01},
        {PcKey::a, alt, 0x1E00},
        {PcKey::q, none, 0x1071},
        {PcKey::z, ctrl, 0x2C1A},
        {PcKey::m, alt, 0x3200},
        {PcKey::p, shift, 0x1950},
        {PcKey::l, ctrl_alt, 0x2600},
        {PcKey::c, shift_ctrl, 0x2E03},
        // Digits and punctuation; Ctrl gives a word only where there is a control character.
        {PcKey::digit_1, none, 0x0231},
        {PcKey::digit_1, shift, 0x0221},
        {PcKey::digit_1, ctrl, 0},
        {PcKey::digit_1, alt, 0x7800},
        {PcKey::digit_2, shift, 0x0340},
        {PcKey::digit_2, ctrl, 0x0300},
        {PcKey::digit_6, shift, 0x075E},
        {PcKey::digit_6, ctrl, 0x071E},
        {PcKey::digit_9, alt, 0x8000},
        {PcKey::digit_0, none, 0x0B30},
        {PcKey::digit_0, alt, 0x8100},
        {PcKey::minus, shift, 0x0C5F},
        {PcKey::minus, ctrl, 0x0C1F},
        {PcKey::minus, alt, 0x8200},
        {PcKey::equals, shift, 0x0D2B},
        {PcKey::equals, alt, 0x8300},
        {PcKey::left_bracket, none, 0x1A5B},
        {PcKey::left_bracket, ctrl, 0x1A1B},
        {PcKey::right_bracket, shift, 0x1B7D},
        {PcKey::right_bracket, ctrl, 0x1B1D},
        {PcKey::backslash, none, 0x2B5C},
        {PcKey::backslash, ctrl, 0x2B1C},
        {PcKey::semicolon, shift, 0x273A},
        {PcKey::semicolon, alt, 0x2700},
        {PcKey::quote, shift, 0x2822},
        {PcKey::backquote, shift, 0x297E},
        {PcKey::comma, shift, 0x333C},
        {PcKey::period, none, 0x342E},
        {PcKey::slash, shift, 0x353F},
        {PcKey::slash, ctrl, 0},
        {PcKey::space, none, 0x3920},
        {PcKey::space, ctrl, 0x3920},
        {PcKey::space, alt, 0x3920},
        // Esc, Backspace, Tab, Enter.
        {PcKey::esc, none, 0x011B},
        {PcKey::esc, shift, 0x011B},
        {PcKey::esc, alt, 0x0100},
        {PcKey::backspace, none, 0x0E08},
        {PcKey::backspace, ctrl, 0x0E7F},
        {PcKey::backspace, alt, 0x0E00},
        {PcKey::tab, none, 0x0F09},
        {PcKey::tab, shift, 0x0F00},
        {PcKey::tab, ctrl, 0x9400},
        {PcKey::tab, alt, 0xA500},
        {PcKey::enter, none, 0x1C0D},
        {PcKey::enter, ctrl, 0x1C0A},
        {PcKey::enter, alt, 0x1C00},
        // F keys.
        {PcKey::f1, none, 0x3B00},
        {PcKey::f10, none, 0x4400},
        {PcKey::f1, shift, 0x5400},
        {PcKey::f2, shift, 0x5500},
        {PcKey::f10, shift, 0x5D00},
        {PcKey::f1, ctrl, 0x5E00},
        {PcKey::f10, ctrl, 0x6700},
        {PcKey::f1, alt, 0x6800},
        {PcKey::f10, alt, 0x7100},
        {PcKey::f11, none, 0x8500},
        {PcKey::f12, none, 0x8600},
        {PcKey::f11, shift, 0x8700},
        {PcKey::f12, shift, 0x8800},
        {PcKey::f11, ctrl, 0x8900},
        {PcKey::f12, ctrl, 0x8A00},
        {PcKey::f11, alt, 0x8B00},
        {PcKey::f12, alt, 0x8C00},
        // The editing and cursor block: Shift changes nothing.
        {PcKey::up, none, 0x4800},
        {PcKey::up, shift, 0x4800},
        {PcKey::up, ctrl, 0x8D00},
        {PcKey::up, alt, 0x9800},
        {PcKey::down, ctrl, 0x9100},
        {PcKey::down, alt, 0xA000},
        {PcKey::left, ctrl, 0x7300},
        {PcKey::left, alt, 0x9B00},
        {PcKey::right, ctrl, 0x7400},
        {PcKey::right, alt, 0x9D00},
        {PcKey::home, none, 0x4700},
        {PcKey::home, ctrl, 0x7700},
        {PcKey::home, alt, 0x9700},
        {PcKey::end, none, 0x4F00},
        {PcKey::end, ctrl, 0x7500},
        {PcKey::end, alt, 0x9F00},
        {PcKey::pgup, none, 0x4900},
        {PcKey::pgup, ctrl, 0x8400},
        {PcKey::pgup, alt, 0x9900},
        {PcKey::pgdn, none, 0x5100},
        {PcKey::pgdn, ctrl, 0x7600},
        {PcKey::pgdn, alt, 0xA100},
        {PcKey::ins, none, 0x5200},
        {PcKey::ins, ctrl, 0x9200},
        {PcKey::ins, alt, 0xA200},
        {PcKey::del, none, 0x5300},
        {PcKey::del, ctrl, 0x9300},
        {PcKey::del, alt, 0xA300},
        // The keypad: cursor keys with Num Lock off, digits with it on, Shift swaps them; Alt
        // with a digit key builds a character code instead of giving a word.
        {PcKey::pad_8, none, 0x4800},
        {PcKey::pad_8, shift, 0x4838},
        {PcKey::pad_8, num, 0x4838},
        {PcKey::pad_8, num_shift, 0x4800},
        {PcKey::pad_8, ctrl, 0x8D00},
        {PcKey::pad_8, alt, 0},
        {PcKey::pad_5, none, 0x4C00},
        {PcKey::pad_5, num, 0x4C35},
        {PcKey::pad_5, ctrl, 0x8F00},
        {PcKey::pad_0, num, 0x5230},
        {PcKey::pad_0, ctrl, 0x9200},
        {PcKey::pad_7, num, 0x4737},
        {PcKey::pad_1, none, 0x4F00},
        {PcKey::pad_3, ctrl, 0x7600},
        {PcKey::pad_dot, none, 0x5300},
        {PcKey::pad_dot, num, 0x532E},
        {PcKey::pad_star, none, 0x372A},
        {PcKey::pad_star, ctrl, 0x9600},
        {PcKey::pad_minus, none, 0x4A2D},
        {PcKey::pad_minus, num, 0x4A2D},
        {PcKey::pad_minus, ctrl, 0x8E00},
        {PcKey::pad_plus, none, 0x4E2B},
        {PcKey::pad_plus, ctrl, 0x9000},
        {PcKey::pad_plus, alt, 0x4E00},
        {PcKey::pad_slash, none, 0x352F},
        {PcKey::pad_slash, ctrl, 0x9500},
        {PcKey::pad_slash, alt, 0xA400},
        {PcKey::pad_enter, none, 0x1C0D},
        {PcKey::pad_enter, ctrl, 0x1C0A},
        {PcKey::pad_enter, alt, 0xA600},
    };
    // The rows carry no names, so a failure prints the key's number and all four shift states to
    // find the row by.
    for (const Case& c : cases)
        EXPECT_EQ(key_for(c.key, c.shifts), c.word)
            << "key " << int(c.key) << " shift " << c.shifts.shift << " ctrl " << c.shifts.ctrl
            << " alt " << c.shifts.alt << " num " << c.shifts.num_lock;
}

// Every key gives a word of its own plain; characters and key-script names agree with the table.
TEST(KeyTable, EveryKeyAndTheCharactersItTypes) {
    for (int k = 0; k < pc_key_count; ++k) {
        uint16_t plain = key_for(PcKey(k));
        // Every plain key needs a scan code, even one that types no character, such as F1 with
        // 0x3B00.
        EXPECT_NE(plain >> 8, 0) << "key " << k;
        // This relies on the order of PcKey, with ins and what follows it last. Keypad minus gives
        // 0x4A2D, for instance, but '-' looked up as a character belongs to the main minus key.
        if (k >= int(PcKey::ins)) continue; // the cursor block and keypad copy other keys
        // A word with a zero low byte, such as Shift-Tab's 0x0F00, has no character to look up, so
        // the inner test passes over it.
        for (uint16_t word : {plain, key_for(PcKey(k), with_shift)})
            if (uint8_t ch = word & 0xFF) {
                EXPECT_EQ(key_for_char(ch), word) << "key " << k;
            }
    }
    // Only the character byte is compared, because the loop above has already matched the scan
    // codes against the keys.
    for (int ch = 0x20; ch < 0x7F; ++ch)
        EXPECT_EQ(key_for_char(uint8_t(ch)) & 0xFF, ch) << ch;
    // These characters keep scan code 0, although Ctrl-Backspace gives 0x0E7F and Ctrl-backslash
    // 0x2B1C: the lookup by character does not go to those combinations.
    EXPECT_EQ(key_for_char(0x7F), 0x007F);
    EXPECT_EQ(key_for_char(0x1C), 0x001C);
    EXPECT_EQ(key_for_char(0xE1), 0x00E1);
    for (char c = 'A'; c <= 'Z'; ++c) {
        EXPECT_EQ(key_for_ctrl(c), key_for(letter_key(c), with_ctrl));
        // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61), so the Alt lookup is tried with small
        // letters and the Ctrl lookup with capitals.
        EXPECT_EQ(key_for_alt(char(c | 0x20)), key_for(letter_key(c), with_alt));
        if (c != 'H' && c != 'I' && c != 'M') { // 8, 9 and 13 are Backspace, Tab and Enter
            // Control characters count from 1 at A: 'C' gives 3, which must be the word of Ctrl-C,
            // 0x2E03. For the three letters left out, the character belongs to a key of its own.
            EXPECT_EQ(key_for_char(uint8_t(c - 'A' + 1)), key_for_ctrl(c));
        }
    }
    // A character that is not a letter gives 0 here, although the '[' key itself does have words
    // in the table.
    EXPECT_EQ(key_for_ctrl('1'), 0);
    EXPECT_EQ(key_for_alt('['), 0);
    EXPECT_EQ(*key_for_name("Up"), key_for(PcKey::up));
    EXPECT_EQ(*key_for_name("f7"), key_for(f_key(7)));
}

// Break throws away the 'a' typed before it and adds no word to the ring. It lives in a separate
// flag, so the BIOS call sees no key while key_pressed answers true until clear_break.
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
    // The handler is a lambda without captures, so it can reach the counter only if that is
    // static. The counter is set to zero separately because a static is initialised just once per
    // process.
    static int count = 0;
    count = 0;
    set_interrupt_vector(0x0B, [] {
        ++count;
        // The handler withdraws the request and then ends the interrupt by writing 0x20 to offset
        // 0 of the controller. Without the first step the same request could be taken again and
        // the count would pass 1.
        pic_set_irq(3, false);
        pic_io_device()->io_write(0, 0x20);
    });
    // Offset 1 is the mask register; zero lets every line through, IRQ 3 among them.
    pic_io_device()->io_write(1, 0x00);
    disable_interrupts();
    pic_set_irq(3, true);
    (void)bios_key_available();
    // The request was raised with interrupts off, so it is the BIOS call that delivered it. The
    // call must also put the flag back as the program had it, which the next line checks.
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(interrupts_enabled());
    enable_interrupts();
}
