// The modem on the real clock against real TCP peers on loopback: raw and telnet phone-book
// entries, hang-up by DTR and by the far end, refused calls, incoming calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "modem_harness.h"
#include "platform/modem/modem_factory.h"

using namespace pc;

namespace {

std::string all_bytes() {
    std::string s;
    for (int v = 0; v < 256; ++v)
        s += static_cast<char>(v);
    return s;
}

// A listening socket on 127.0.0.1, port chosen by the system.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        listen(fd, 4);
        socklen_t length = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
    }
    ~Listener() { close(fd); }
    int accept_one(int timeout_ms = 10000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return -1;
        return accept(fd, nullptr, nullptr);
    }
};

// Reads until count bytes came, the peer closed, or the time is up.
std::string read_bytes(int fd, size_t count, int timeout_ms = 10000) {
    std::string got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) break;
        char buffer[1024];
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

bool closed_by_peer(int fd, int timeout_ms = 10000) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return false;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return true;
    }
}

int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class ModemNetwork : public ::testing::Test {
  protected:
    void SetUp() override { clock_select_virtual(false); }
};

} // namespace

TEST_F(ModemNetwork, RawCallPassesEveryByteAndDtrHangsUp) {
    Listener server;
    ModemHarness h;
    h.modem->phone_book().load_text("555-1234 127.0.0.1:" + std::to_string(server.port) + " raw\n",
                                    nullptr);
    std::string to_peer = all_bytes() + all_bytes();
    std::string from_peer = all_bytes();
    std::string peer_got;
    std::atomic<bool> peer_saw_close{false};
    std::thread peer([&] {
        int fd = server.accept_one();
        if (fd < 0) return;
        peer_got = read_bytes(fd, to_peer.size());
        (void)!write(fd, from_peer.data(), from_peer.size());
        peer_saw_close = closed_by_peer(fd);
        close(fd);
    });

    h.type("AT S7=30 S0=0 V1 E1 Q0 X1\r", 0);
    ASSERT_TRUE(h.wait_for("OK\r\n", 1'000'000));
    h.take();
    h.type("ATDT5551234\r\r", 0); // as the terminal sends it: two carriage returns
    ASSERT_TRUE(h.wait_for("CONNECT 1200\r\n", 5'000'000)) << h.received;
    EXPECT_EQ(h.take(), "ATDT5551234\r\r\nCONNECT 1200\r\n");
    EXPECT_TRUE(h.carrier());
    h.type(to_peer, 0);
    ASSERT_TRUE(h.wait_for(from_peer, 10'000'000));
    EXPECT_EQ(h.take(), from_peer);

    h.modem->set_dtr(false);
    h.pass_ms(20);
    EXPECT_FALSE(h.carrier());
    EXPECT_EQ(h.take(), "\r\nNO CARRIER\r\n");
    peer.join();
    EXPECT_EQ(peer_got, to_peer);
    EXPECT_TRUE(peer_saw_close);
    EXPECT_EQ(h.modem->network_dials(), 1);
}

TEST_F(ModemNetwork, FarEndClosingDeliversItsLastBytesThenNoCarrier) {
    Listener server;
    ModemHarness h;
    h.modem->phone_book().load_text("42 127.0.0.1:" + std::to_string(server.port) + "\n", nullptr);
    std::string text(20000, 'x');
    std::thread peer([&] {
        int fd = server.accept_one();
        if (fd < 0) return;
        (void)!write(fd, "Welcome\r\n", 9);
        (void)!write(fd, text.data(), text.size());
        close(fd);
    });
    h.type("ATE0\r", 0);
    h.take();
    h.type("ATD42\r", 0);
    ASSERT_TRUE(h.wait_for("NO CARRIER", 10'000'000));
    peer.join();
    EXPECT_EQ(h.take(), "\r\nCONNECT 1200\r\nWelcome\r\n" + text + "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(h.carrier());
}

TEST_F(ModemNetwork, AFloodWaitsInTheNetworkUntilThePcReads) {
    Listener server;
    ModemHarness h;
    h.modem->phone_book().load_text("9 127.0.0.1:" + std::to_string(server.port) + "\n", nullptr);
    std::string flood;
    for (int i = 0; i < 1 << 20; ++i)
        flood += static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::atomic<bool> hang_up{false};
    std::thread peer([&] {
        int fd = server.accept_one();
        if (fd < 0) return;
        (void)!write(fd, flood.data(), flood.size()); // blocks while the modem holds input
        // Hangs up once the PC has nearly all: what is left reaches it well within the time
        // the modem gives the last bytes of a call.
        while (!hang_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(fd);
    });
    h.type("ATE0\r", 0);
    h.take();
    h.type("ATD9\r", 0);
    ASSERT_TRUE(h.wait_for("CONNECT 1200\r\n", 5'000'000));
    std::string got = h.take();
    ASSERT_EQ(got.rfind("\r\nCONNECT 1200\r\n", 0), 0u);
    got.erase(0, 16);
    // The PC reads nothing for a while: the modem keeps only a little of the flood.
    uint64_t end = now_us() + 300'000;
    while (now_us() < end)
        run_events(10'000);
    EXPECT_LE(h.modem->waiting_for_pc(), 16384u);
    EXPECT_TRUE(h.carrier());
    end = now_us() + 20'000'000;
    while (got.size() + h.received.size() + 65536 < flood.size() && now_us() < end) {
        h.drain();
        run_events(5'000);
    }
    hang_up = true;
    ASSERT_TRUE(h.wait_for("NO CARRIER", 20'000'000));
    peer.join();
    got += h.take();
    EXPECT_TRUE(got == flood + "\r\nNO CARRIER\r\n") << "got " << got.size() << " bytes";
}

// A host that floods the line without reading and hangs up, raw and telnet, while the PC takes
// bytes at the line's pace (1200 bps) and has typed a few: its close resets the connection,
// with megabytes still in the network that the PC would need hours for. The carrier drops
// within a second of the hang-up, and the PC got the flood's start, then NO CARRIER.
TEST_F(ModemNetwork, AFloodingHostsHangUpDropsTheCarrierAtOnce) {
    for (const char* protocol : {"", " telnet"}) {
        SCOPED_TRACE(protocol);
        Listener server;
        ModemHarness h;
        h.modem->phone_book().load_text(
            "9 127.0.0.1:" + std::to_string(server.port) + protocol + "\n", nullptr);
        std::string flood;
        for (int i = 0; flood.size() < 65536; ++i)
            flood += "line " + std::to_string(i) + " of the flood\r\n";
        std::atomic<bool> closed{false};
        std::atomic<int64_t> closed_at_us{0};
        std::thread host([&] {
            int fd = server.accept_one();
            if (fd < 0) return;
            // Until the network holds no more: a send that waits half a second.
            size_t sent = 0;
            for (;;) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 500) != 1) break;
                size_t at = sent % flood.size(); // each send goes on where the last one stopped
                ssize_t n =
                    send(fd, flood.data() + at, flood.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            closed_at_us = now_us();
            closed = true;
            close(fd);
        });
        h.type("ATE0\r", 0);
        h.take();
        h.type("ATD9\r", 0);
        ASSERT_TRUE(h.wait_for("CONNECT 1200\r\n", 5'000'000));
        std::string got = h.take().substr(16);
        h.type("hello", 0); // never read by the host
        uint64_t end = now_us() + 30'000'000, next_read = now_us();
        while (h.carrier() && now_us() < end) {
            run_events(1'000);
            if (now_us() >= next_read) { // 120 bytes a second
                uint8_t byte;
                if (h.modem->read(&byte, 1)) got += char(byte);
                next_read += 8'333;
            }
        }
        uint64_t dropped_at_us = now_us();
        host.join();
        ASSERT_TRUE(closed);
        EXPECT_FALSE(h.carrier());
        // Within a second by design; more only when the machine is very busy.
        EXPECT_LT(dropped_at_us - uint64_t(closed_at_us.load()), 3'000'000u);
        got += h.take();
        size_t told = got.find("\r\nNO CARRIER\r\n");
        ASSERT_NE(told, std::string::npos);
        EXPECT_EQ(told + 14, got.size());
        std::string start(flood + flood, 0, told);
        EXPECT_EQ(got.substr(0, told), start.substr(0, told));
    }
}

TEST_F(ModemNetwork, HostNamesAreLookedUpAndEachAddressTried) {
    Listener server; // 127.0.0.1 only: "localhost" may name ::1 first, which refuses
    ModemHarness h;
    h.modem->phone_book().load_text("8 localhost:" + std::to_string(server.port) + "\n", nullptr);
    std::thread peer([&] {
        int fd = server.accept_one();
        if (fd < 0) return;
        (void)!write(fd, "named\r\n", 7);
        read_bytes(fd, 1, 5000);
        close(fd);
    });
    h.type("ATE0\r", 0);
    h.take();
    h.type("ATD8\r", 0);
    ASSERT_TRUE(h.wait_for("named\r\n", 5'000'000));
    EXPECT_EQ(h.take(), "\r\nCONNECT 1200\r\nnamed\r\n");
    h.type("x", 0);
    ASSERT_TRUE(h.wait_for("NO CARRIER", 5'000'000));
    peer.join();
}

TEST_F(ModemNetwork, AHostThatNeverAnswersTimesOutAfterS7) {
    // A listener whose accept queue is full drops further connection requests: they hang.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers.push_back(c);
    }
    pollfd probe{fillers.back(), POLLOUT, 0};
    if (poll(&probe, 1, 300) == 1) {
        for (int c : fillers)
            close(c);
        close(fd);
        GTEST_SKIP() << "this host's TCP stack answers every connection request";
    }
    ModemHarness h;
    h.modem->phone_book().load_text("3 127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "\n",
                                    nullptr);
    h.type("ATE0S7=2\r", 0);
    h.take();
    uint64_t start = now_us();
    h.type("ATD3\r", 0);
    ASSERT_TRUE(h.wait_for("\r\n", 10'000'000));
    uint64_t waited = now_us() - start;
    EXPECT_EQ(h.take(), "\r\nNO CARRIER\r\n");
    EXPECT_GE(waited, 1'900'000u);
    EXPECT_LE(waited, 4'000'000u);
    EXPECT_FALSE(h.carrier());
    for (int c : fillers)
        close(c);
    close(fd);
}

TEST_F(ModemNetwork, RefusedAndUnreachableCalls) {
    uint16_t dead_port;
    {
        Listener gone;
        dead_port = gone.port;
    }
    ModemHarness h;
    h.modem->phone_book().load_text(
        "1 127.0.0.1:" + std::to_string(dead_port) + "\n" + "2 no-such-host.invalid:23\n", nullptr);
    h.type("ATE0\r", 0);
    h.take();
    struct Case {
        const char* typed;
        const char* answer;
    };
    for (const Case& c : {Case{"ATX1D1\r", "\r\nNO CARRIER\r\n"}, Case{"ATX4D1\r", "\r\nBUSY\r\n"},
                          Case{"ATD2\r", "\r\nNO CARRIER\r\n"}}) {
        h.type(c.typed, 0);
        ASSERT_TRUE(h.wait_for("\r\n", 8'000'000)) << c.typed;
        h.pass_ms(50);
        EXPECT_EQ(h.take(), c.answer) << c.typed;
        EXPECT_FALSE(h.carrier());
    }
}

namespace {

// A small telnet server: negotiates, then exchanges data with IAC doubling.
struct TelnetPeer {
    std::vector<std::pair<uint8_t, uint8_t>> commands; // (verb, option) received
    std::string data;                                  // data received, IAC undoubled
    std::vector<uint8_t> others;                       // other commands (BREAK, NOP ...)
    int state = 0;
    uint8_t verb = 0;
    void feed(const std::string& in) {
        for (char ch : in) {
            uint8_t b = static_cast<uint8_t>(ch);
            if (state == 0) {
                if (b == 255)
                    state = 1;
                else
                    data += ch;
            } else if (state == 1) {
                if (b == 255) {
                    data += ch;
                    state = 0;
                } else if (b >= 251) {
                    verb = b;
                    state = 2;
                } else {
                    others.push_back(b);
                    state = 0;
                }
            } else {
                commands.emplace_back(verb, b);
                state = 0;
            }
        }
    }
    bool has(uint8_t v, uint8_t option) const {
        for (auto& c : commands)
            if (c.first == v && c.second == option) return true;
        return false;
    }
};

} // namespace

TEST_F(ModemNetwork, TelnetEntryNegotiatesAndPassesEveryByte) {
    Listener server;
    ModemHarness h;
    h.modem->phone_book().load_text("7000 127.0.0.1:" + std::to_string(server.port) + " telnet\n",
                                    nullptr);
    // Holds CR NUL, CR LF and a bare CR: in binary mode each passes as it is.
    std::string payload = all_bytes() + "\r\n\r" + all_bytes();
    TelnetPeer peer_state;
    std::thread peer([&] {
        int fd = server.accept_one();
        if (fd < 0) return;
        const uint8_t opening[] = {255, 253, 24,  255, 251, 1,   255, 253, 31,  255, 250, 24,
                                   1,   255, 240, 255, 251, 0,   255, 253, 0,   255, 251, 3,
                                   255, 253, 3,   255, 241, 255, 249, 255, 251, 5};
        (void)!write(fd, opening, sizeof opening);
        // Wait until the modem has answered everything.
        for (int i = 0; i < 100; ++i) {
            peer_state.feed(read_bytes(fd, 1, 100));
            if (peer_state.has(252, 24) && peer_state.has(252, 31) && peer_state.has(253, 1) &&
                peer_state.has(254, 5) && peer_state.has(251, 0) && peer_state.has(253, 0))
                break;
        }
        std::string out;
        for (size_t i = 0; i < payload.size(); ++i) {
            out += payload[i];
            if (static_cast<uint8_t>(payload[i]) == 255) out += payload[i];
            if (i == 100) out += std::string("\xff\xf1\xff\xfd\x18", 5); // NOP and a repeated DO
        }
        (void)!write(fd, out.data(), out.size());
        while (peer_state.data.size() < payload.size()) {
            std::string got = read_bytes(fd, 1, 5000);
            if (got.empty()) break;
            peer_state.feed(got);
        }
        close(fd);
    });

    h.type("ATE0\r", 0);
    h.take();
    h.type("ATDT 7000\r", 0);
    ASSERT_TRUE(h.wait_for("CONNECT 1200\r\n", 5'000'000));
    ASSERT_TRUE(h.wait_for(payload, 10'000'000));
    EXPECT_EQ(h.take(), "\r\nCONNECT 1200\r\n" + payload); // no negotiation byte in the data
    h.modem->set_break(true);                              // a break on line: telnet BREAK
    h.modem->set_break(false);
    h.type(payload, 0);
    ASSERT_TRUE(h.wait_for("NO CARRIER", 10'000'000));
    peer.join();
    EXPECT_EQ(peer_state.others, std::vector<uint8_t>{243});
    EXPECT_EQ(peer_state.data, payload);
    EXPECT_TRUE(peer_state.has(251, 0));  // WILL BINARY
    EXPECT_TRUE(peer_state.has(253, 0));  // DO BINARY
    EXPECT_TRUE(peer_state.has(251, 3));  // WILL SGA
    EXPECT_TRUE(peer_state.has(253, 3));  // DO SGA
    EXPECT_TRUE(peer_state.has(252, 24)); // WONT TERMINAL-TYPE
    EXPECT_TRUE(peer_state.has(252, 31)); // WONT NAWS
    EXPECT_TRUE(peer_state.has(254, 5));  // DONT STATUS
    EXPECT_TRUE(peer_state.has(253, 1));  // DO ECHO
}

TEST_F(ModemNetwork, IncomingCallRingsAndIsAnsweredByAta) {
    ModemSettings settings;
    settings.listen = "0"; // port 0: any free port on 127.0.0.1
    ModemHarness h(settings);
    ASSERT_NE(h.modem->listen_port(), 0);
    h.type("ATE0\r", 0);
    h.take();
    int caller = connect_to(h.modem->listen_port());
    ASSERT_GE(caller, 0);
    ASSERT_EQ(write(caller, "caller here\r\n", 13), 13);
    ASSERT_TRUE(h.wait_for("\r\nRING\r\n", 2'000'000));
    EXPECT_TRUE(h.modem->modem_lines().ri);
    EXPECT_FALSE(h.carrier());
    h.take();
    h.type("ATA\r", 0);
    ASSERT_TRUE(h.wait_for("caller here\r\n", 5'000'000));
    EXPECT_EQ(h.take(), "\r\nCONNECT 1200\r\ncaller here\r\n");
    EXPECT_TRUE(h.carrier());
    EXPECT_FALSE(h.modem->modem_lines().ri);
    h.type("hi there", 0);
    h.pass_ms(50);
    EXPECT_EQ(read_bytes(caller, 8, 5000), "hi there");

    // A second caller while the line is busy is told so and closed.
    int second = connect_to(h.modem->listen_port());
    ASSERT_GE(second, 0);
    h.pass_ms(100);
    EXPECT_EQ(read_bytes(second, 100, 5000), "BUSY\r\n");
    close(second);
    EXPECT_EQ(h.take(), "");
    EXPECT_TRUE(h.carrier());

    close(caller);
    ASSERT_TRUE(h.wait_for("NO CARRIER", 5'000'000));
    EXPECT_FALSE(h.carrier());
}

TEST_F(ModemNetwork, AnswerWaitsForACaller) {
    ModemSettings settings;
    settings.listen = "127.0.0.1:0";
    ModemHarness h(settings);
    h.type("ATE0S7=5A\r", 0);
    h.pass_ms(200);
    EXPECT_EQ(h.take(), "ATE0S7=5A\r"); // echoed while E1 still held; no result yet
    int caller = connect_to(h.modem->listen_port());
    ASSERT_TRUE(h.wait_for("CONNECT 1200", 3'000'000));
    EXPECT_TRUE(h.carrier());
    close(caller);
    ASSERT_TRUE(h.wait_for("NO CARRIER", 3'000'000));
}

TEST_F(ModemNetwork, BadListenSettingsAreRefused) {
    for (const char* bad : {"x", "127.0.0.1:99999", "[::1", "256.1.1.1:5", "1.2.3.4:5:"}) {
        ModemSettings settings;
        settings.listen = bad;
        std::string error;
        EXPECT_EQ(Modem::create(settings, &error), nullptr) << bad;
        EXPECT_NE(error.find("PC_MODEM_LISTEN"), std::string::npos) << error;
    }
    ModemSettings missing;
    missing.phonebook_path = "/nonexistent/phonebook";
    std::string error;
    EXPECT_EQ(Modem::create(missing, &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/phonebook"), std::string::npos);
}

TEST_F(ModemNetwork, SettingsFromTheEnvironment) {
    char dir[] = "/tmp/modem-env-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string book = std::string(dir) + "/book";
    {
        FILE* f = std::fopen(book.c_str(), "w");
        std::fputs("# test\n42 127.0.0.1:9\nbad line here now\n43 host:port\n", f);
        std::fclose(f);
    }
    setenv("PC_MODEM_PHONEBOOK", book.c_str(), 1);
    setenv("PC_MODEM_LISTEN", "127.0.0.1:0", 1);
    std::string error;
    testing::internal::CaptureStderr();
    std::unique_ptr<LineBackend> line = make_modem(&error);
    std::string notices = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(line) << error;
    auto* modem = static_cast<Modem*>(line.get());
    EXPECT_TRUE(modem->phone_book().find("42"));
    EXPECT_NE(modem->listen_port(), 0);
    EXPECT_NE(notices.find(book + ", line 3: "), std::string::npos) << notices;
    EXPECT_NE(notices.find(book + ", line 4: "), std::string::npos) << notices;

    // A phone book the setting names that cannot be read stops the program; the one in its
    // usual place is told and costs only its numbers.
    std::remove(book.c_str());
    EXPECT_FALSE(make_modem(&error));
    EXPECT_NE(error.find("PC_MODEM_PHONEBOOK: cannot read the phone book " + book),
              std::string::npos)
        << error;
    unsetenv("PC_MODEM_PHONEBOOK");
    unsetenv("PC_MODEM_LISTEN");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string old_xdg = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", dir, 1);
    std::string usual = std::string(dir) + "/pcsuite";
    mkdir(usual.c_str(), 0755);
    mkdir((usual + "/phonebook").c_str(), 0755); // a folder: no phone book
    testing::internal::CaptureStderr();
    line = make_modem(&error);
    notices = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(line) << error;
    EXPECT_NE(notices.find("cannot read the phone book " + usual + "/phonebook: a folder"),
              std::string::npos)
        << notices;
    rmdir((usual + "/phonebook").c_str());
    rmdir(usual.c_str());
    if (xdg)
        setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");

    // A listening address that cannot be used stops the program too.
    setenv("PC_MODEM_LISTEN", "nonsense", 1);
    EXPECT_FALSE(make_modem(&error));
    EXPECT_NE(error.find("PC_MODEM_LISTEN"), std::string::npos);
    unsetenv("PC_MODEM_LISTEN");
    rmdir(dir);
}

// A host that sends endless negotiation and never reads: the replies it causes wait in the
// network, not in the modem. The host soon cannot send more; the call stays up, and once the
// host reads again every request is answered.
TEST_F(ModemNetwork, ATelnetStormIsHeldInTheNetwork) {
    Listener server;
    ModemHarness h;
    h.modem->phone_book().load_text("7001 127.0.0.1:" + std::to_string(server.port) + " telnet\n",
                                    nullptr);
    constexpr size_t give_up_bytes = 48u << 20; // far more than the kernel's buffers hold
    std::atomic<size_t> sent{0};
    std::atomic<bool> stuck{false}, replies_done{false}, release{false};
    size_t replies = 0;
    std::thread host([&] {
        int fd = server.accept_one();
        if (fd < 0) return;
        std::string storm;
        for (int i = 0; i < 4096; ++i)
            storm += "\xff\xfd\x99"; // DO an option the modem refuses: each one gets a WONT
        while (sent < give_up_bytes) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) != 1) {
                stuck = true;
                break;
            }
            size_t at = sent % 3; // each send goes on where the last one stopped
            ssize_t n = send(fd, storm.data() + at, storm.size() - at, MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
        }
        // Reads again: every request is answered, after the modem's 12 bytes of its own.
        std::string tail;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1) break;
            char buffer[65536];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            replies += size_t(n);
            if (replies >= sent / 3 * 3 + 12) break;
        }
        replies_done = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(fd);
    });
    h.type("ATE0\r", 0);
    h.take();
    h.type("ATDT7001\r", 0);
    ASSERT_TRUE(h.wait_for("CONNECT 1200\r\n", 5'000'000));
    uint64_t end = now_us() + 60'000'000;
    while (!replies_done && now_us() < end) {
        run_events(10'000);
        h.drain();
    }
    EXPECT_TRUE(h.carrier());
    EXPECT_EQ(h.take().find("NO CARRIER"), std::string::npos);
    release = true;
    host.join();
    ASSERT_TRUE(replies_done);
    EXPECT_TRUE(stuck) << sent << " bytes went in without the host reading";
    EXPECT_LT(sent.load(), give_up_bytes);
    EXPECT_EQ(replies, sent / 3 * 3 + 12);
}
