// The modem behind the emulated UART, driven as ostrel drives it: through the serial driver
// (com_install, com_send, com_receive, com_carrier_detect, com_lower_dtr).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/core/pic.h"
#include "platform/cpu.h"
#include "platform/host/reset.h"
#include "platform/modem/modem_device.h"
#include "platform/ports.h"
#include "platform/serial/uart.h"
#include "serial/serial.h"

using namespace ostrel;

using namespace pc;

namespace {

// Runs the modem behind an emulated serial port and talks to it through the serial driver, as a
// terminal program would. start() resets the platform, attaches a modem to port 1, and installs
// and sets up the driver; a test calls it first, choosing clock and speed. From then on bytes go
// out with the com_send calls, and collect() lets time pass and moves what came in to received.
// Tests look for text there and empty it with take(). TearDown removes the driver before it resets
// the platform.
struct ModemUart : ::testing::Test {
    // Borrowed: uart_attach takes over the modem, and this pointer is kept to reach its phone book
    // and listening port.
    Modem* modem = nullptr;
    std::string received;

    void start(bool virtual_clock, uint16_t rate_bps, ModemSettings settings = {}) {
        platform_reset(virtual_clock);
        std::string error;
        auto owned = Modem::create(settings, &error);
        ASSERT_TRUE(owned) << error;
        // Must be read before the move below, which leaves owned empty.
        modem = owned.get();
        uart_attach(1, std::move(owned));
        // A value other than 0, so the check fails if com_install never sets it.
        uint16_t result = 99;
        com_install(1, result);
        ASSERT_EQ(result, 0);
        com_raise_dtr();
        com_set_speed(rate_bps);
        com_set_format(0, 1);
    }
    void TearDown() override {
        com_deinstall();
        platform_reset();
    }
    // Waits ms milliseconds in 10 ms steps, taking what arrives from the receive ring.
    void collect(uint32_t ms) {
        // Time goes in whole steps, so 15 ms waits 20 ms and 0 does not read the ring at all.
        for (uint32_t t = 0; t < ms; t += 10) {
            delay_ms(10);
            while (!com_receive_empty())
                received += static_cast<char>(com_receive());
        }
    }
    // Leaves the text in received, so the caller can compare all of it with take(). It looks after
    // each 10 ms step; with max_ms 0 it returns false even if the text is already there.
    bool collect_until(std::string_view text, uint32_t max_ms) {
        for (uint32_t t = 0; t < max_ms; t += 10) {
            collect(10);
            if (received.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string take() {
        std::string out;
        // The swap hands over the text and leaves received empty for the next step.
        out.swap(received);
        return out;
    }
};

} // namespace

TEST_F(ModemUart, InitStringThroughTheDriver) {
    start(true, 1200);
    com_send_paced("AT S7=30 S0=0 V1 E1 Q1 X1\r", 5, 0);
    collect(1000);
    EXPECT_EQ(take(), "AT S7=30 S0=0 V1 E1 Q1 X1\r"); // echo, no result code
    com_send_paced("AT S7=30 S0=0 V1 E1 Q0 X1\r", 5, 0);
    collect(1000);
    EXPECT_EQ(take(), "AT S7=30 S0=0 V1 E1 Q0 X1\r\r\nOK\r\n");
    // com_send_string adds the carriage return itself.
    com_send_string("ATE0");
    collect(500);
    EXPECT_EQ(take(), "ATE0\r\r\nOK\r\n");
}

TEST_F(ModemUart, EscapeAndReturnWithTheEchoService) {
    start(true, 2400);
    com_send_string("ATE0Q0");
    collect(500);
    take();
    com_send_string("ATDT1234\r"); // the terminal's two carriage returns
    EXPECT_FALSE(com_carrier_detect());
    ASSERT_TRUE(collect_until("Hang up to leave.\r\n\r\n", 5000));
    EXPECT_TRUE(com_carrier_detect());
    // Position 0 shows that neither an echo nor another result came before CONNECT.
    EXPECT_EQ(take().find("\r\nCONNECT 2400\r\n"), 0u);
    for (char c : std::string("ping"))
        com_send(static_cast<uint8_t>(c));
    collect(200);
    EXPECT_EQ(take(), "ping");
    // The silence before the escape; together with the 1200 ms after the last '+' it covers the 1
    // s guard time on both sides.
    collect(1100);
    for (int i = 0; i < 3; ++i) {
        com_send('+');
        delay_ms(50);
    }
    collect(1200);
    EXPECT_EQ(take(), "+++\r\nOK\r\n");
    EXPECT_TRUE(com_carrier_detect());
    com_send_string("ATO");
    collect(200);
    EXPECT_EQ(take(), "\r\nCONNECT 2400\r\n");
    com_lower_dtr();
    collect(200);
    EXPECT_FALSE(com_carrier_detect());
    EXPECT_EQ(take(), "\r\nNO CARRIER\r\n");
    com_raise_dtr();
    // An unknown number rings out.
    com_send_string("ATDT5550199");
    // The modem stays silent while the call rings out, and NO CARRIER comes later.
    collect(3000);
    EXPECT_EQ(take(), "");
    ASSERT_TRUE(collect_until("\r\nNO CARRIER\r\n", 30000));
    EXPECT_FALSE(com_carrier_detect());
}

TEST_F(ModemUart, TcpCallThroughTheDriver) {
    // Real time here, because the far end is a thread that waits on real sockets.
    start(false, 9600);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    listen(server, 1);
    socklen_t length = sizeof at;
    getsockname(server, reinterpret_cast<sockaddr*>(&at), &length);
    modem->phone_book().load_text("5551234 127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "\n",
                                  nullptr);

    std::string all;
    // All 256 byte values, NUL, '+' and 255 included, must pass unchanged both ways. The phone
    // book entry names no mode, which means raw, so 255 is not doubled.
    for (int v = 0; v < 256; ++v)
        all += static_cast<char>(v);
    std::string peer_got;
    bool peer_saw_close = false;
    std::thread peer([&] {
        // Each wait ends after 10 s at the latest, so the thread finishes and join() returns even
        // if no call comes.
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        int fd = accept(server, nullptr, nullptr);
        (void)!write(fd, all.data(), all.size());
        char buffer[512];
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 10000) != 1) break;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                // A read of 0 is an orderly close by the modem; an error leaves the flag false.
                peer_saw_close = n == 0;
                break;
            }
            peer_got.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
    });

    com_send_string("ATE0Q0X1");
    collect(300);
    take();
    com_send_string("ATDT5551234\r");
    ASSERT_TRUE(collect_until(all, 8000));
    EXPECT_TRUE(com_carrier_detect());
    EXPECT_EQ(take(), "\r\nCONNECT 9600\r\n" + all);
    for (char c : all)
        com_send(static_cast<uint8_t>(c));
    // At ten bits a byte, 256 bytes take about 267 ms at 9600 bps, so they have all left before
    // DTR drops.
    collect(600);
    com_lower_dtr();
    collect(200);
    EXPECT_FALSE(com_carrier_detect());
    EXPECT_EQ(take(), "\r\nNO CARRIER\r\n");
    // The thread writes peer_got and peer_saw_close without a lock, so they may be read only after
    // the join.
    peer.join();
    close(server);
    EXPECT_EQ(peer_got, all);
    EXPECT_TRUE(peer_saw_close);
}

TEST_F(ModemUart, IncomingCallRingsAndAtaAnswers) {
    ModemSettings settings;
    settings.listen = "127.0.0.1:0";
    start(true, 1200, settings);
    com_send_string("ATE0Q0");
    collect(300);
    take();
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(modem->listen_port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Sent while the modem is still ringing; it must reach the program after CONNECT and not
    // before.
    ASSERT_EQ(write(caller, "hello", 5), 5);
    ASSERT_TRUE(collect_until("\r\nRING\r\n", 1000));
    EXPECT_TRUE(inb(com_base[1] + 6) & 0x40); // MSR: ring indicate
    EXPECT_FALSE(com_carrier_detect());
    // Removes the RING text, so the comparison after ATA starts exactly at CONNECT.
    take();
    com_send_string("ATA"); // as host mode sends it
    ASSERT_TRUE(collect_until("hello", 3000));
    EXPECT_EQ(take(), "\r\nCONNECT 1200\r\nhello");
    EXPECT_TRUE(com_carrier_detect());
    // Answering also ends the ring signal.
    EXPECT_FALSE(inb(com_base[1] + 6) & 0x40);
    close(caller);
    ASSERT_TRUE(collect_until("NO CARRIER", 2000));
    EXPECT_FALSE(com_carrier_detect());
}
