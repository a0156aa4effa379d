// The emulated UART at register level, without the driver: identification priorities and their
// clearing rules, the transmit interrupt, overrun, modem status deltas, loopback, OUT2 gating and
// the pacing of characters at the programmed rate and format.
#include <algorithm>
#include <vector>

#include "platform/core/events.h"
#include "platform/cpu.h"
#include "test_line.h"

using namespace pc;

namespace {

constexpr uint16_t base = 0x3F8;
constexpr uint16_t rbr = base, ier = base + 1, iir = base + 2, lcr = base + 3, mcr = base + 4,
                   lsr = base + 5, msr = base + 6, scr = base + 7;

struct UartTest : SerialTest {
    TestLine* far = nullptr;
    void SetUp() override {
        SerialTest::SetUp();
        far = line(1);
        disable_interrupts(); // registers are polled here; nothing is delivered
    }
    void set_divisor(uint16_t divisor) {
        uint8_t l = inb(lcr);
        outb(lcr, l | 0x80);
        outw(rbr, divisor);
        outb(lcr, l);
    }
    static void run_for_us(uint64_t us) {
        uint64_t until = now_us() + us;
        while (now_us() < until)
            run_events(until - now_us());
    }
};

TEST_F(UartTest, EmptyBusAnswersFF) {
    EXPECT_EQ(inb(0x2F8 + 1), 0xFF);
    EXPECT_EQ(inb(0x2F8 + 5), 0xFF);
}

TEST_F(UartTest, ResetStateAsTheBiosLeavesIt) {
    EXPECT_EQ(inb(ier), 0x00);
    EXPECT_EQ(inb(iir), 0x01);
    EXPECT_EQ(inb(lcr), 0x03);
    EXPECT_EQ(inb(mcr), 0x00);
    EXPECT_EQ(inb(lsr), 0x60);
    EXPECT_EQ(far->format.rate_bps, 9600u);
    outb(scr, 0x5A);
    EXPECT_EQ(inb(scr), 0x5A);
}

TEST_F(UartTest, DivisorLatchSitsBehindLcrBit7) {
    outb(ier, 0x05);
    set_divisor(0x0180);
    EXPECT_EQ(inb(ier), 0x05);
    EXPECT_EQ(far->format.rate_bps, 300u);
    outb(lcr, 0x83);
    EXPECT_EQ(inb(rbr), 0x80);
    EXPECT_EQ(inb(ier), 0x01);
    outb(lcr, 0x03);
    EXPECT_EQ(inb(ier), 0x05);
}

TEST_F(UartTest, TransmitInterruptAppearsWhenEnabledOnAnEmptyHolder) {
    outb(ier, 0x02);
    EXPECT_EQ(inb(iir), 0x02);
    EXPECT_EQ(inb(iir), 0x01); // reading IIR cleared it
    outb(ier, 0x00);
    outb(ier, 0x02);
    EXPECT_EQ(inb(iir), 0x02); // enabled again on an empty holder: again
    outb(ier, 0x00);
    outb(ier, 0x02);
    outb(rbr, 'x');                   // writing THR clears it; THR moves on to the shift register
    EXPECT_EQ(inb(iir), 0x02);        // and is empty again at once: a new one
    EXPECT_EQ(inb(lsr) & 0x60, 0x20); // holder empty, transmitter busy
}

TEST_F(UartTest, HolderAndShiftRegisterKeepTwoBytesInFlight) {
    outb(rbr, 'a');
    outb(rbr, 'b');
    EXPECT_EQ(inb(lsr) & 0x60, 0x00); // holder full
    run_for_us(1100);                 // one character at 9600 bps 8N1 is 1042 us
    ASSERT_EQ(far->sent.size(), 1u);
    EXPECT_EQ(inb(lsr) & 0x60, 0x20);
    run_for_us(1100);
    EXPECT_EQ(far->sent, (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(inb(lsr) & 0x60, 0x60);
}

TEST_F(UartTest, PrioritiesLineStatusThenDataThenTransmitThenModem) {
    outb(ier, 0x0F);
    far->lines.cts = false;
    far->push({1, 2});
    far->set_carrier(true);
    run_for_us(2200); // both bytes arrived; the second overran the first
    EXPECT_EQ(inb(iir), 0x06);
    EXPECT_EQ(inb(lsr) & 0x03, 0x03); // data ready and overrun; reading clears the overrun
    EXPECT_EQ(inb(iir), 0x04);
    EXPECT_EQ(inb(rbr), 2);    // the newer byte overwrote the older
    EXPECT_EQ(inb(iir), 0x02); // transmitter empty since IER bit 1 was set
    EXPECT_EQ(inb(iir), 0x00); // modem status: CTS and DCD changed
    uint8_t status = inb(msr);
    EXPECT_EQ(status & 0x80, 0x80);
    EXPECT_EQ(status & 0x09, 0x09);   // delta CTS, delta DCD
    EXPECT_EQ(inb(msr) & 0x0F, 0x00); // deltas clear on read
    EXPECT_EQ(inb(iir), 0x01);
}

TEST_F(UartTest, ModemStatusDeltas) {
    struct Case {
        const char* what;
        void (*change)(ModemLines&);
        uint8_t delta;
    };
    const Case cases[] = {
        {"CTS drops", [](ModemLines& m) { m.cts = false; }, 0x01},
        {"CTS rises", [](ModemLines& m) { m.cts = true; }, 0x01},
        {"DSR drops", [](ModemLines& m) { m.dsr = false; }, 0x02},
        {"RI rises", [](ModemLines& m) { m.ri = true; }, 0x00}, // only the trailing edge counts
        {"RI ends", [](ModemLines& m) { m.ri = false; }, 0x04},
        {"DCD rises", [](ModemLines& m) { m.dcd = true; }, 0x08},
        {"DCD drops", [](ModemLines& m) { m.dcd = false; }, 0x08},
    };
    (void)inb(msr);
    for (const Case& c : cases) {
        c.change(far->lines);
        if (far->on_change) far->on_change();
        uint8_t status = inb(msr);
        EXPECT_EQ(status & 0x0F, c.delta) << c.what;
        EXPECT_EQ(bool(status & 0x10), far->lines.cts) << c.what;
        EXPECT_EQ(bool(status & 0x20), far->lines.dsr) << c.what;
        EXPECT_EQ(bool(status & 0x40), far->lines.ri) << c.what;
        EXPECT_EQ(bool(status & 0x80), far->lines.dcd) << c.what;
    }
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    outb(0x21, inb(0x21) & ~0x10);
    outb(ier, 0x02); // transmitter empty: pending
    run_events(0);
    EXPECT_EQ(pic_mask() & 0x10, 0);
    EXPECT_EQ(pic_next_irq(), -1); // OUT2 off: the line stays low
    outb(mcr, 0x08);
    EXPECT_EQ(pic_next_irq(), 4);
    outb(mcr, 0x00);
    EXPECT_EQ(pic_next_irq(), -1); // a request withdrawn before it was taken
}

TEST_F(UartTest, LoopbackReturnsSentBytesAndModemOutputs) {
    outb(mcr, 0x10 | 0x0B); // loop, OUT2, RTS, DTR
    EXPECT_FALSE(far->dtr); // outputs held inactive in loopback
    EXPECT_EQ(inb(msr) & 0xF0, 0x80 | 0x20 | 0x10);
    outb(rbr, 0x5A);
    run_for_us(1100);
    EXPECT_EQ(inb(lsr) & 0x01, 0x01);
    EXPECT_EQ(inb(rbr), 0x5A);
    EXPECT_TRUE(far->sent.empty());
    outb(mcr, 0x01);
    EXPECT_TRUE(far->dtr);
}

TEST_F(UartTest, BreakBitReachesTheLine) {
    far->break_calls = 0;
    outb(lcr, 0x43);
    EXPECT_TRUE(far->brk);
    outb(lcr, 0x03);
    EXPECT_FALSE(far->brk);
    EXPECT_EQ(far->break_calls, 2);
}

struct PacingCase {
    uint8_t lcr_value;
    uint16_t divisor;
    int bits_per_char;
    uint8_t data_mask;
};

TEST_F(UartTest, CharactersTakeTheirTimeOnTheWire) {
    const PacingCase cases[] = {
        {0x03, 12, 10, 0xFF}, // 9600 8N1
        {0x1A, 12, 10, 0x7F}, // 9600 7E1
        {0x07, 96, 11, 0xFF}, // 1200 8N2
        {0x0E, 48, 11, 0x7F}, // 2400 7O2
        {0x03, 1, 10, 0xFF},  // 115200 8N1
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "lcr " << int(c.lcr_value) << " divisor " << c.divisor);
        outb(lcr, c.lcr_value);
        set_divisor(c.divisor);
        const uint64_t char_us = uint64_t(c.bits_per_char) * c.divisor * 1'000'000 / 115200;
        far->sent.clear();
        far->sent_at_us.clear();
        // Transmit 20 bytes, polling the holder as a program would.
        uint64_t start = now_us();
        for (int i = 0; i < 20; ++i) {
            while (!(inb(lsr) & 0x20))
                run_events(char_us);
            outb(rbr, 0xF0 | uint8_t(i));
        }
        while (far->sent.size() < 20)
            run_events(char_us);
        EXPECT_EQ(far->sent[5], (0xF5 & c.data_mask));
        uint64_t took = far->sent_at_us.back() - start;
        EXPECT_GE(took, 20 * char_us);
        EXPECT_LE(took, 20 * char_us + 20);
        // Receive a burst of 20: never faster than the line.
        (void)inb(rbr);
        (void)inb(lsr);
        far->push(std::vector<uint8_t>(20, 0xC3));
        start = now_us();
        int got = 0;
        uint64_t last = start;
        while (got < 20) {
            run_events(char_us);
            uint8_t s = inb(lsr);
            ASSERT_EQ(s & 0x02, 0) << "overrun while polling every character";
            if (s & 0x01) {
                EXPECT_EQ(inb(rbr), 0xC3 & c.data_mask);
                ++got;
                last = now_us();
            }
        }
        EXPECT_GE(last - start, 20 * char_us);
        EXPECT_LE(last - start, 20 * char_us + 20);
    }
}

// An interrupt-driven program: the handler takes every received byte and refills THR from a
// buffer, noting when it ran.
namespace streaming {
std::vector<uint8_t> received, to_send;
std::vector<uint64_t> received_at_us, refilled_at_us;
size_t next_to_send = 0;

void handler() {
    for (;;) {
        uint8_t id = inb(iir);
        if (id & 0x01) break;
        if ((id & 0x06) == 0x04) {
            received.push_back(inb(rbr));
            received_at_us.push_back(now_us());
        } else if ((id & 0x06) == 0x02) {
            if (next_to_send < to_send.size()) {
                outb(rbr, to_send[next_to_send++]);
                refilled_at_us.push_back(now_us());
            }
        } else {
            (void)inb(lsr);
            (void)inb(msr);
        }
    }
    outb(0x20, 0x20);
}
} // namespace streaming

// While a line streams to and from an interrupt handler, character ends are served in batches:
// every byte in order, none before its line time, the last byte of each burst exactly at its
// time, and the host woken far less often than once a character. (Polled bytes keep their own
// times: the pacing test above.)
TEST_F(UartTest, StreamsToAHandlerAreServedInBatchesAtTheirLineTimes) {
    using namespace streaming;
    received.clear();
    received_at_us.clear();
    to_send.clear();
    next_to_send = 0;
    set_interrupt_vector(0x0C, handler);
    outb(0x21, inb(0x21) & ~0x10);
    outb(mcr, 0x08);
    outb(ier, 0x01);
    enable_interrupts();
    const uint64_t char_ns = 10 * 12 * 1'000'000'000ull / 115200;

    const std::vector<uint8_t> burst = pattern(200);
    const uint64_t start_ns = now_us() * 1000;
    far->push(burst);
    run_for_us(250'000);
    ASSERT_EQ(received, burst);
    std::vector<uint64_t> wakes;
    for (size_t i = 0; i < received_at_us.size(); ++i) {
        EXPECT_GE(received_at_us[i] * 1000, start_ns + (i + 1) * char_ns) << "byte " << i;
        if (wakes.empty() || wakes.back() != received_at_us[i]) wakes.push_back(received_at_us[i]);
    }
    EXPECT_EQ(received_at_us.front(), (start_ns + char_ns + 999) / 1000) << "first byte late";
    EXPECT_EQ(received_at_us.back(), (start_ns + 200 * char_ns + 999) / 1000) << "last byte late";
    EXPECT_LE(wakes.size(), 200u / 4);

    disable_interrupts();
}

// While a screen is shown, a received stream is served at the wake-ups that present it: at the
// first character end at or after each present slot (16 ms, or 33 ms for a terminal showing a
// stream), so the host wakes once a slot, not once each 8 ms; never more than 192 bytes at once
// (a 33 ms slot at 115200 bps would bring 380); every byte at or after its line time, at most a
// slot and a character after it, and the first and last at their own times.
namespace slots {
uint64_t every_us = 16'000;
uint64_t next_slot_us(uint64_t now) {
    return (now / every_us + 1) * every_us;
}
} // namespace slots

TEST_F(UartTest, ReceivedStreamsAreServedAtTheShownScreensPresentSlots) {
    using namespace streaming;
    const PresentHooks saved = present_hooks();
    PresentHooks shown{};
    shown.next_slot_us = slots::next_slot_us;
    present_register(shown);
    set_interrupt_vector(0x0C, handler);
    outb(0x21, inb(0x21) & ~0x10);
    outb(mcr, 0x08);
    outb(ier, 0x01);
    enable_interrupts();
    struct Case {
        uint16_t divisor;
        uint64_t slot_us;
        size_t count;
    };
    for (const Case& c : {Case{12, 16'000, 150}, Case{12, 33'000, 150}, Case{1, 16'000, 1500},
                          Case{1, 33'000, 1500}}) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " slot " << c.slot_us);
        slots::every_us = c.slot_us;
        set_divisor(c.divisor);
        const uint64_t char_ns = 10ull * c.divisor * 1'000'000'000ull / 115200;
        const bool capped = 192 * char_ns < c.slot_us * 1000;
        received.clear();
        received_at_us.clear();
        const std::vector<uint8_t> burst = pattern(c.count, c.divisor);
        run_for_us(3'000); // off the slot grid
        const uint64_t start_ns = now_us() * 1000;
        far->push(burst);
        run_for_us(c.count * char_ns / 1000 + 50'000);
        ASSERT_EQ(received, burst);
        std::vector<uint64_t> wakes;
        std::vector<size_t> served;
        for (size_t i = 0; i < c.count; ++i) {
            const uint64_t line_ns = start_ns + (i + 1) * char_ns;
            EXPECT_GE(received_at_us[i] * 1000, line_ns) << "byte " << i << " early";
            EXPECT_LE(received_at_us[i] * 1000, line_ns + c.slot_us * 1000 + char_ns + 999)
                << "byte " << i << " late";
            if (wakes.empty() || wakes.back() != received_at_us[i]) {
                wakes.push_back(received_at_us[i]);
                served.push_back(0);
            }
            ++served.back();
        }
        EXPECT_EQ(received_at_us.front(), (start_ns + char_ns + 999) / 1000) << "first byte late";
        EXPECT_EQ(received_at_us.back(), (start_ns + c.count * char_ns + 999) / 1000)
            << "last byte late";
        EXPECT_LE(*std::max_element(served.begin(), served.end()), 192u);
        // Between the first and the last, each wake-up is the first character end of a slot
        // (or, capped, 192 characters after the one before).
        const uint64_t span_us = c.count * char_ns / 1000;
        if (!capped) {
            for (size_t w = 1; w + 1 < wakes.size(); ++w) {
                const uint64_t slot_us = wakes[w] / c.slot_us * c.slot_us;
                EXPECT_LT((wakes[w] - slot_us) * 1000, char_ns + 1000) << "at " << wakes[w];
            }
            EXPECT_LE(wakes.size(), span_us / c.slot_us + 3);
        } else {
            EXPECT_LE(wakes.size(), c.count / 192 + 3);
        }
    }
    disable_interrupts();
    present_register(saved);
}

// Sending from the handler: every character end that falls due within one batch window is
// served at one wake-up, dated at its line time; the bytes reach the back end at or after their
// line time and at most 8 ms after it, the first one after a quiet line at once. At 300 bps a
// character is longer than the window: every byte at its own time.
TEST_F(UartTest, SendsFromAHandlerAreBatchedWithinEightMsOfTheirLineTimes) {
    using namespace streaming;
    set_interrupt_vector(0x0C, handler);
    outb(0x21, inb(0x21) & ~0x10);
    outb(mcr, 0x08);
    enable_interrupts();
    for (uint16_t divisor : {1, 12, 48, 384}) {
        SCOPED_TRACE(testing::Message() << "divisor " << divisor);
        set_divisor(divisor);
        const uint64_t char_ns = 10ull * divisor * 1'000'000'000ull / 115200;
        to_send = pattern(300, divisor);
        next_to_send = 0;
        refilled_at_us.clear();
        far->sent.clear();
        far->sent_at_us.clear();
        far->handovers = 0;
        const uint64_t send_ns = now_us() * 1000;
        outb(ier, 0x03); // the transmit interrupt comes at once and the handler starts the stream
        run_for_us(300 * char_ns / 1000 + 100'000);
        outb(ier, 0x01);
        ASSERT_EQ(far->sent, to_send);
        for (size_t i = 0; i < far->sent.size(); ++i) {
            const uint64_t line_ns = send_ns + (i + 1) * char_ns;
            EXPECT_GE(far->sent_at_us[i] * 1000, line_ns) << "byte " << i << " early";
            EXPECT_LE(far->sent_at_us[i] * 1000, line_ns + 8'000'000) << "byte " << i << " late";
        }
        EXPECT_EQ(far->sent_at_us.front(), (send_ns + char_ns + 999) / 1000) << "first byte late";
        // Wake-ups: the moments the handler ran at, after the first (the program's own write
        // of IER): at most one for each 8 ms of line time begun.
        std::vector<uint64_t> wakes = refilled_at_us;
        wakes.erase(std::unique(wakes.begin(), wakes.end()), wakes.end());
        const uint64_t windows = (300 * char_ns + 7'999'999) / 8'000'000;
        EXPECT_LE(wakes.size() - 1, windows);
        if (char_ns >= 8'000'000) {
            EXPECT_EQ(far->handovers, 300);
        }
        EXPECT_LE(far->handovers, int(wakes.size()) + 1);
    }
    disable_interrupts();
}

// The driver goes while the UART still holds bytes: DTR falls, and the back end is let go,
// only once they are out at their line times; never more than 2 s later.
TEST_F(UartTest, DtrAndTheBackEndWaitForTheBytesTheUartHolds) {
    set_divisor(384); // 300 bps: 33.3 ms a character
    const uint64_t char_us = 10 * 384 * 1'000'000ull / 115200;
    outb(mcr, 0x01);
    ASSERT_TRUE(far->dtr);
    uint64_t start = now_us();
    outb(rbr, 'a'); // on the wire
    outb(rbr, 'b'); // in THR
    outb(mcr, 0x00);
    EXPECT_TRUE(far->dtr) << "DTR fell with two bytes still to go";
    run_for_us(3 * char_us);
    EXPECT_EQ(far->sent, (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_FALSE(far->dtr);
    EXPECT_GE(far->dtr_off_at_us, far->sent_at_us.back());
    EXPECT_LE(far->dtr_off_at_us, start + 2 * char_us + 1);
    outb(mcr, 0x01);
    EXPECT_TRUE(far->dtr);
    // Raised again before the bytes are out: the fall still reaches the line, then the rise.
    outb(rbr, 'x');
    outb(mcr, 0x00);
    far->dtr_off_at_us = 0;
    outb(mcr, 0x01);
    EXPECT_EQ(far->dtr_off_at_us, now_us());
    EXPECT_TRUE(far->dtr);
    run_for_us(2 * char_us);

    // Released at once: the end of the run waits for them.
    std::vector<uint8_t> sent;
    far->sent.clear();
    far->sent_at_us.clear();
    far->sent_when_destroyed = &sent;
    start = now_us();
    outb(rbr, 'c');
    outb(rbr, 'd');
    uart_attach(1, nullptr);
    EXPECT_EQ(sent, (std::vector<uint8_t>{'c', 'd'}));
    EXPECT_EQ(now_us(), start + (2 * 10 * 384 * 1'000'000ull + 115199) / 115200);

    // At 2 bps a character takes 5 s: the end waits for none of it.
    far = line(1);
    set_divisor(57600);
    far->sent_when_destroyed = &sent;
    start = now_us();
    outb(rbr, 'e');
    uart_attach(1, nullptr);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(now_us(), start);
}

TEST_F(UartTest, ZeroDivisorStopsTheLine) {
    set_divisor(0);
    EXPECT_EQ(far->format.rate_bps, 0u);
    outb(rbr, 'z');
    run_for_us(100'000);
    EXPECT_TRUE(far->sent.empty());
    set_divisor(12);
    run_for_us(1100);
    EXPECT_EQ(far->sent, std::vector<uint8_t>{'z'});
}

TEST_F(UartTest, PortsShareAnIrqLineWhileEitherDrivesIt) {
    TestLine* third = line(3);
    (void)third;
    outb(0x21, inb(0x21) & ~0x10);
    outb(mcr, 0x08);
    outb(0x3E8 + 4, 0x08);
    outb(ier, 0x02);
    outb(0x3E8 + 1, 0x02);
    EXPECT_EQ(pic_next_irq(), 4);
    (void)inb(iir); // COM1 served; COM3 still drives the line
    pic_acknowledge(4);
    outb(0x20, 0x20);
    EXPECT_EQ(inb(0x3E8 + 2), 0x02);
}

TEST_F(UartTest, UnmappingReleasesTheBackEnd) {
    bool destroyed = false;
    far->destroyed = &destroyed;
    uart_attach(1, nullptr);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(inb(lsr), 0xFF);
    EXPECT_EQ(uart_line(1), nullptr);
}

} // namespace
