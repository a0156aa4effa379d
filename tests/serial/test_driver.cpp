// The serial driver against the emulated UART and 8259: install and removal with their result
// codes and restored state, line settings as register values, the rings and their limits, the
// transmit interrupt, carrier and DTR, the gated operations and the exit procedure.
#include <string>
#include <vector>

#include "platform/core/events.h"
#include "platform/exit.h"
#include "platform/idle.h"
#include "test_line.h"

using namespace pc;

namespace {

constexpr uint16_t com1 = 0x3F8, com2 = 0x2F8;

int foreign_calls = 0;
void foreign_handler() {
    ++foreign_calls;
}

interrupt_handler driver_handler = nullptr;
int handler_calls = 0;
void counting_handler() {
    ++handler_calls;
    driver_handler();
}

struct DriverTest : SerialTest {
    void SetUp() override {
        SerialTest::SetUp();
        foreign_calls = 0;
        handler_calls = 0;
    }
    TestLine* installed_line(int port = 1) {
        TestLine* l = line(port);
        uint16_t result = 99;
        com_install(uint16_t(port), result);
        EXPECT_EQ(result, 0);
        return l;
    }
    static uint16_t read_divisor(uint16_t base) {
        uint8_t l = inb(base + 3);
        outb(base + 3, l | 0x80);
        uint16_t d = uint16_t(inb(base) | inb(base + 1) << 8);
        outb(base + 3, l);
        return d;
    }
    // Counts the driver's interrupts by standing in front of its handler.
    static void count_interrupts() {
        driver_handler = get_interrupt_vector(0x0C);
        set_interrupt_vector(0x0C, counting_handler);
    }
};

TEST_F(DriverTest, InstallSetsUpUartMaskAndVector) {
    TestLine* l = line(1);
    outb(com1 + 4, 0x01); // DTR on before install: kept
    set_interrupt_vector(0x0C, foreign_handler);
    uint16_t result = 99;
    com_install(1, result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(com_is_installed());
    EXPECT_EQ(inb(com1 + 1), 0x01);
    EXPECT_EQ(inb(com1 + 3), 0x03);
    EXPECT_EQ(inb(com1 + 4), 0x0B);
    EXPECT_TRUE(l->dtr);
    EXPECT_TRUE(l->rts);
    EXPECT_EQ(pic_mask(), 0xB8 & ~0x10);
    EXPECT_NE(get_interrupt_vector(0x0C), foreign_handler);
    EXPECT_NE(get_interrupt_vector(0x0C), nullptr);
    EXPECT_EQ(l->format.rate_bps, 9600u); // speed untouched by install
}

TEST_F(DriverTest, InstallOnPortTwoUsesIrq3) {
    line(2);
    uint16_t result = 99;
    com_install(2, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pic_mask(), 0xB8 & ~0x08);
    EXPECT_NE(get_interrupt_vector(0x0B), nullptr);
    EXPECT_EQ(get_interrupt_vector(0x0C), nullptr);
}

TEST_F(DriverTest, FailedInstallsTouchNothing) {
    // A UART at COM1 and COM2 with recognisable register contents.
    line(1);
    line(2);
    for (uint16_t b : {com1, com2}) {
        outb(b + 1, 0x05);
        outb(b + 4, 0x03);
    }
    set_interrupt_vector(0x0C, foreign_handler);
    struct Case {
        uint16_t port;
        uint16_t code;
    };
    for (Case c : {Case{0, 1}, Case{5, 1}, Case{65535, 1}}) {
        uint16_t result = 99;
        com_install(c.port, result);
        EXPECT_EQ(result, c.code) << "port " << c.port;
    }
    EXPECT_FALSE(com_is_installed());
    for (uint16_t b : {com1, com2}) {
        EXPECT_EQ(inb(b + 1), 0x05);
        EXPECT_EQ(inb(b + 4), 0x03);
    }
    EXPECT_EQ(pic_mask(), 0xB8);
    EXPECT_EQ(get_interrupt_vector(0x0C), foreign_handler);

    // Installed on COM1, a second install (of any port) gives 3 and leaves COM2 alone.
    uint16_t result = 99;
    com_install(1, result);
    ASSERT_EQ(result, 0);
    uint8_t mask = pic_mask();
    interrupt_handler vector = get_interrupt_vector(0x0C);
    for (uint16_t port : {1, 2, 7}) {
        com_install(port, result);
        EXPECT_EQ(result, 3) << "port " << port;
    }
    EXPECT_TRUE(com_is_installed());
    EXPECT_EQ(inb(com2 + 1), 0x05);
    EXPECT_EQ(inb(com2 + 4), 0x03);
    EXPECT_EQ(pic_mask(), mask);
    EXPECT_EQ(get_interrupt_vector(0x0C), vector);
}

TEST_F(DriverTest, NoUartGivesCode2WithNothingChanged) {
    set_interrupt_vector(0x0B, foreign_handler);
    for (uint16_t port : {2, 3, 4}) { // nothing mapped at these
        uint16_t result = 99;
        com_install(port, result);
        EXPECT_EQ(result, 2) << "port " << port;
        EXPECT_FALSE(com_is_installed());
    }
    EXPECT_EQ(pic_mask(), 0xB8);
    EXPECT_EQ(get_interrupt_vector(0x0B), foreign_handler);
    // Gated operations behave as uninstalled after the failure.
    EXPECT_TRUE(com_receive_empty());
    EXPECT_TRUE(com_send_room());
}

TEST_F(DriverTest, DeinstallRestoresRegistersVectorAndOnlyItsMaskBit) {
    line(1);
    outb(com1 + 1, 0x00);
    outb(com1 + 4, 0x00);
    set_interrupt_vector(0x0C, foreign_handler);
    uint16_t result = 99;
    com_install(1, result);
    ASSERT_EQ(result, 0);
    // Another line changes meanwhile: IRQ 3 unmasked, IRQ 0 masked.
    outb(0x21, uint8_t((inb(0x21) & ~0x08) | 0x01));
    com_deinstall();
    EXPECT_FALSE(com_is_installed());
    EXPECT_EQ(pic_mask(), uint8_t((0xB8 & ~0x08) | 0x01)); // bit 4 back to masked
    EXPECT_EQ(inb(com1 + 1), 0x00);
    EXPECT_EQ(inb(com1 + 4), 0x00);
    EXPECT_EQ(get_interrupt_vector(0x0C), foreign_handler);
    com_deinstall(); // a second removal does nothing
    EXPECT_EQ(get_interrupt_vector(0x0C), foreign_handler);

    // Unmasked at install: stays unmasked at removal.
    outb(0x21, inb(0x21) & ~0x10);
    com_install(1, result);
    ASSERT_EQ(result, 0);
    outb(0x21, inb(0x21) | 0x20);
    com_deinstall();
    EXPECT_EQ(pic_mask() & 0x10, 0);
    EXPECT_EQ(pic_mask() & 0x20, 0x20);
}

TEST_F(DriverTest, SpeedsProgramTheirDivisors) {
    TestLine* l = installed_line();
    struct Case {
        uint16_t rate_bps, divisor;
    };
    for (Case c : {Case{300, 384}, Case{1200, 96}, Case{2400, 48}, Case{9600, 12}, Case{0, 57600},
                   Case{1, 57600}, Case{2, 57600}, Case{19200, 6}, Case{57600, 2}}) {
        com_set_speed(c.rate_bps);
        EXPECT_EQ(read_divisor(com1), c.divisor) << c.rate_bps << " bps";
        EXPECT_EQ(inb(com1 + 3) & 0x80, 0) << "divisor latch left on";
        EXPECT_EQ(l->format.rate_bps, 115200u / c.divisor);
    }
}

TEST_F(DriverTest, FormatsGiveTheirLcrValuesAndKeepABreak) {
    TestLine* l = installed_line();
    struct Case {
        uint8_t code, stop_bits, lcr;
        int data_bits;
        char parity;
    };
    const Case cases[] = {
        {0, 1, 0x03, 8, 'N'}, {1, 1, 0x1A, 7, 'E'}, {2, 1, 0x0A, 7, 'O'}, {3, 1, 0x3A, 7, 'S'},
        {4, 1, 0x2A, 7, 'M'}, {0, 2, 0x07, 8, 'N'}, {1, 2, 0x1E, 7, 'E'}, {2, 2, 0x0E, 7, 'O'},
        {3, 2, 0x3E, 7, 'S'}, {4, 2, 0x2E, 7, 'M'}, {0, 0, 0x03, 8, 'N'}, {1, 3, 0x1A, 7, 'E'},
    };
    for (bool with_break : {false, true}) {
        com_set_break(with_break);
        EXPECT_EQ(l->brk, with_break);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " stop "
                                            << int(c.stop_bits) << " break " << with_break);
            outb(com1 + 3, inb(com1 + 3) | 0x80); // a divisor latch left on is cleared
            com_set_format(c.code, c.stop_bits);
            EXPECT_EQ(inb(com1 + 3), c.lcr | (with_break ? 0x40 : 0));
            EXPECT_EQ(l->format.data_bits, c.data_bits);
            EXPECT_EQ(l->format.parity, c.parity);
            EXPECT_EQ(l->format.stop_bits, c.stop_bits == 2 ? 2 : 1);
            EXPECT_EQ(l->brk, with_break);
        }
    }
}

TEST_F(DriverTest, ReceiveRingKeeps1000BytesInOrderAndDropsTheRest) {
    TestLine* l = installed_line();
    com_set_speed(57600); // 1001 bytes in about 174 ms
    std::vector<uint8_t> data = pattern(1001);
    data[10] = 0; // a zero byte is data like any other
    l->push(data);
    wait_ms(400);
    EXPECT_TRUE(l->incoming.empty());
    std::vector<uint8_t> got;
    while (!com_receive_empty())
        got.push_back(com_receive());
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 1000));
    // Empty ring: 0, and still empty.
    EXPECT_EQ(com_receive(), 0);
    EXPECT_TRUE(com_receive_empty());
    // Wrapped positions keep working.
    l->push({1, 2, 3});
    wait_ms(10);
    EXPECT_EQ(com_receive(), 1);
    EXPECT_EQ(com_receive(), 2);
    EXPECT_EQ(com_receive(), 3);
    EXPECT_TRUE(com_receive_empty());
}

TEST_F(DriverTest, ClearReceiveAndClearSendEmptyTheRings) {
    TestLine* l = installed_line();
    l->push({9, 9, 9});
    wait_ms(10);
    EXPECT_FALSE(com_receive_empty());
    com_clear_receive();
    EXPECT_TRUE(com_receive_empty());
    // Stop the line (no baud clock) so the send ring keeps its bytes.
    outb(com1 + 3, 0x83);
    outw(com1, 0);
    outb(com1 + 3, 0x03);
    for (int i = 0; i < 301; ++i)
        com_send('q'); // one in the UART, 300 in the ring
    EXPECT_FALSE(com_send_room());
    com_clear_send();
    EXPECT_TRUE(com_send_room());
}

TEST_F(DriverTest, FullSendRingStallsComSendUntilAByteGoesOut) {
    TestLine* l = installed_line();
    // No baud clock: the holding register takes one byte and nothing moves.
    outb(com1 + 3, 0x83);
    outw(com1, 0);
    outb(com1 + 3, 0x03);
    std::vector<uint8_t> data = pattern(302, 3);
    for (int i = 0; i < 301; ++i) {
        EXPECT_TRUE(com_send_room()) << i;
        com_send(data[size_t(i)]);
    }
    EXPECT_FALSE(com_send_room()); // 300 in the ring, one in the UART
    // 60 ms from now the clock runs again (9600 bps); the 302nd com_send waits until then.
    const uint64_t release_us = now_us() + 60'000;
    timer_at(release_us, [] {
        // With interrupts disabled, as com_set_speed does: a handler running while the divisor
        // latch is on would write its byte into the divisor.
        disable_interrupts();
        outb(com1 + 3, 0x83);
        outw(com1, 12);
        outb(com1 + 3, 0x03);
        enable_interrupts();
    });
    com_send(data[301]);
    EXPECT_GE(now_us(), release_us);
    EXPECT_FALSE(com_send_room());
    wait_ms(400); // 302 characters at 960 per second
    EXPECT_EQ(l->sent, data);
    EXPECT_TRUE(com_send_room());
}

TEST_F(DriverTest, TransmitInterruptTurnsItselfOffAndOn) {
    TestLine* l = installed_line();
    count_interrupts();
    com_send('A');
    EXPECT_GE(handler_calls, 1); // raised at once by setting IER bit 1
    wait_ms(20);
    EXPECT_EQ(l->sent, std::vector<uint8_t>{'A'});
    EXPECT_EQ(inb(com1 + 1), 0x01); // the handler found the ring empty and turned it off
    int calls = handler_calls;
    wait_ms(1000);
    EXPECT_EQ(handler_calls, calls); // nothing more while idle
    com_send('B');
    com_send('C');
    EXPECT_GT(handler_calls, calls);
    wait_ms(20);
    EXPECT_EQ(l->sent, (std::vector<uint8_t>{'A', 'B', 'C'}));
    EXPECT_EQ(inb(com1 + 1), 0x01);
    EXPECT_EQ(pic_in_service(), 0); // every interrupt ended
}

TEST_F(DriverTest, StringsAndPacedStrings) {
    TestLine* l = installed_line();
    com_send_string("");
    com_send_string("ATZ");
    wait_ms(20);
    EXPECT_EQ(std::string(l->sent.begin(), l->sent.end()), "\rATZ\r");
    l->sent.clear();
    l->sent_at_us.clear();
    uint64_t start = now_us();
    com_send_paced("abc", 10, 50);
    EXPECT_EQ(now_us() - start, 80'000u);
    EXPECT_EQ(std::string(l->sent.begin(), l->sent.end()), "abc");
    ASSERT_EQ(l->sent_at_us.size(), 3u);
    EXPECT_GE(l->sent_at_us[1] - l->sent_at_us[0], 10'000u);
    start = now_us();
    com_send_paced("", 10, 30);
    EXPECT_EQ(now_us() - start, 30'000u);
}

TEST_F(DriverTest, CarrierAndDtr) {
    TestLine* l = installed_line();
    EXPECT_FALSE(com_carrier_detect());
    l->set_carrier(true);
    EXPECT_TRUE(com_carrier_detect());
    com_lower_dtr();
    EXPECT_FALSE(l->dtr);
    EXPECT_EQ(inb(com1 + 4), 0x0A);
    com_raise_dtr();
    EXPECT_TRUE(l->dtr);
    EXPECT_EQ(inb(com1 + 4), 0x0B);
    l->set_carrier(false);
    EXPECT_FALSE(com_carrier_detect());
}

TEST_F(DriverTest, NotInstalledOperationsQueueNothing) {
    TestLine* l = line(1);
    l->set_carrier(true);
    l->push({1, 2, 3});
    com_send('x');
    com_send_string("hello");
    uint64_t start = now_us();
    com_send_paced("ab", 5, 7);
    EXPECT_EQ(now_us() - start, 17'000u); // the delays still take place
    com_set_speed(300);
    com_raise_dtr();
    com_set_break(true);
    EXPECT_EQ(com_receive(), 0);
    EXPECT_TRUE(com_receive_empty());
    EXPECT_TRUE(com_send_room());
    EXPECT_FALSE(com_carrier_detect());
    wait_ms(50);
    EXPECT_TRUE(l->sent.empty());
    EXPECT_FALSE(l->dtr);
    EXPECT_FALSE(l->brk);
    EXPECT_EQ(l->format.rate_bps, 9600u);
    // Installing now starts from empty rings; the chip itself kept the newest byte it received
    // (the older two were overrun), which the handler takes as soon as it is enabled.
    uint16_t result = 99;
    com_install(1, result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(com_receive(), 3);
    EXPECT_TRUE(com_receive_empty());
}

TEST_F(DriverTest, ExitProcedureRemovesTheDriverAndChainsOn) {
    static bool earlier_ran = false;
    earlier_ran = false;
    exit_proc = [] { earlier_ran = true; };
    com_start();
    line(1);
    set_interrupt_vector(0x0C, foreign_handler);
    uint16_t result = 99;
    com_install(1, result);
    ASSERT_EQ(result, 0);
    // Run the chain as halt does.
    while (exit_proc) {
        exit_procedure p = exit_proc;
        exit_proc = nullptr;
        p();
    }
    EXPECT_TRUE(earlier_ran);
    EXPECT_FALSE(com_is_installed());
    EXPECT_EQ(get_interrupt_vector(0x0C), foreign_handler);
    EXPECT_EQ(pic_mask() & 0x10, 0x10);
}

TEST_F(DriverTest, BytesBothWaysAtFullRateKeepOrder) {
    TestLine* l = installed_line();
    com_set_speed(57600);
    std::vector<uint8_t> in = pattern(20'000, 1), out = pattern(20'000, 2);
    l->push(in);
    std::vector<uint8_t> got;
    size_t sent = 0;
    while (got.size() < in.size() || l->sent.size() < out.size()) {
        if (sent < out.size() && com_send_room()) com_send(out[sent++]);
        bool found = false;
        while (!com_receive_empty()) {
            got.push_back(com_receive());
            found = true;
        }
        idle_point(found);
    }
    EXPECT_EQ(got, in);
    EXPECT_EQ(l->sent, out);
}

} // namespace
