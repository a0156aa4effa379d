// A small program on the platform that drives the serial driver over the line set by COM1, for
// the whole-program checks (line_checks.py) and the benchmarks (bench/serial_bench.sh).
//   serial_probe exchange COUNT RATE   (RATE 65535 gives divisor 1, 115200 bps) sends COUNT pattern
//   bytes while receiving COUNT pattern
//                                      bytes, checks order and content, reports the receive
//                                      rate; then waits for the peer to hang up
//   serial_probe echo RATE             sends every byte value and a text, expects them back
//   serial_probe drop COUNT            sends COUNT bytes, receives COUNT back, then waits for
//                                      the carrier to drop
//   serial_probe latency COUNT         prints the host monotonic time at which com_receive
//                                      returned each of COUNT bytes
//   serial_probe carrier CYCLES        waits for the carrier to come and go CYCLES times
//   serial_probe collect RATE          waits for the carrier, then prints what arrives until the
//                                      carrier drops (and the line is quiet)
//   serial_probe tail RATE             waits for the carrier, then prints how many bytes (and
//                                      the first 16) arrived before it dropped
//   serial_probe xsend BLOCKS          sends BLOCKS XMODEM blocks (checksum) and EOT; reports
//                                      whether the ACK of the EOT came back
//   serial_probe hold SECONDS          waits for the carrier, then keeps the line for SECONDS
//   serial_probe idle SECONDS          an installed port polled as the terminal does; reports
//                                      the CPU time used
//   serial_probe load SECONDS          the line running both ways at 9600 bps; reports CPU time
//                                      and bytes each way
//   serial_probe ready MODE ARG...     first waits for one byte from the far end (a command that
//                                      has made its line raw says so), then runs MODE
// Results are lines on standard output; exit code 0 when the check held.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/idle.h"
#include "platform/start.h"
#include "serial/serial.h"

using namespace ostrel;

namespace {

uint8_t peer_byte(size_t i) {
    return uint8_t(i * 13 + 7);
} // what the peer sends
uint8_t probe_byte(size_t i) {
    return uint8_t(i * 31 + 1);
} // what this program sends

uint64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000 + uint64_t(t.tv_nsec) / 1000;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void fail(const std::string& why) {
    std::printf("FAIL %s\n", why.c_str());
    std::fflush(stdout);
    pc::halt(1);
}

// Polls until cond() holds, failing after timeout_ms of the real clock.
template <class Cond> void wait_for(Cond cond, uint32_t timeout_ms, const char* what) {
    uint64_t until = pc::now_us() + uint64_t(timeout_ms) * 1000;
    while (!cond()) {
        if (pc::now_us() > until) fail(std::string("timed out waiting for ") + what);
        pc::idle_wake_by(until + 1); // an idle sleep ends in time for the check
        pc::idle_point();
    }
}

void exchange(size_t count, uint16_t rate) {
    com_set_speed(rate);
    wait_for([] { return com_carrier_detect(); }, 20'000, "the carrier");
    size_t sent = 0, received = 0;
    uint64_t first_us = 0, last_us = 0;
    uint64_t deadline = pc::now_us() + 600'000'000;
    while (received < count || sent < count) {
        while (sent < count && com_send_room())
            com_send(probe_byte(sent++));
        bool found = false;
        while (!com_receive_empty()) {
            uint8_t b = com_receive();
            if (received >= count) fail("more bytes than were sent");
            if (b != peer_byte(received))
                fail("byte " + std::to_string(received) + " is " + std::to_string(b) +
                     ", expected " + std::to_string(peer_byte(received)));
            last_us = pc::now_us();
            if (received == 0) first_us = last_us;
            ++received;
            found = true;
        }
        if (pc::now_us() > deadline) fail("exchange did not finish");
        pc::idle_point(found);
    }
    double rate_Bps = count > 1 ? double(count - 1) * 1e6 / double(last_us - first_us) : 0;
    std::printf("received %zu in order\nrx_rate_Bps %.1f\n", count, rate_Bps);
    std::fflush(stdout);
    // The peer hangs up once it has all of ours.
    wait_for([] { return !com_carrier_detect(); }, 60'000, "the peer to hang up");
}

void echo(uint16_t rate) {
    com_set_speed(rate);
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    std::vector<uint8_t> out;
    for (int i = 0; i < 256; ++i)
        out.push_back(uint8_t(i));
    for (char c : std::string("hello, line\r\n"))
        out.push_back(uint8_t(c));
    std::vector<uint8_t> in;
    size_t sent = 0;
    uint64_t until = pc::now_us() + 20'000'000;
    while (in.size() < out.size()) {
        while (sent < out.size() && com_send_room())
            com_send(out[sent++]);
        bool found = false;
        while (!com_receive_empty()) {
            in.push_back(com_receive());
            found = true;
        }
        if (pc::now_us() > until) fail("echo: got " + std::to_string(in.size()) + " bytes back");
        pc::idle_point(found);
    }
    if (in != out) fail("echo: bytes came back changed");
    std::printf("echoed %zu bytes\n", out.size());
}

void drop(size_t count) {
    com_set_speed(9600);
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    for (size_t i = 0; i < count; ++i)
        com_send(probe_byte(i));
    size_t received = 0;
    wait_for(
        [&] {
            while (!com_receive_empty()) {
                if (com_receive() != probe_byte(received)) fail("drop: wrong byte back");
                ++received;
            }
            return received >= count;
        },
        10'000, "the bytes back");
    wait_for([] { return !com_carrier_detect(); }, 10'000, "the carrier to drop");
    std::printf("carrier dropped after %zu bytes\n", count);
}

void latency(size_t count) {
    com_set_speed(65535); // divisor 1: 115200 bps
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    std::printf("ready\n");
    std::fflush(stdout);
    for (size_t i = 0; i < count; ++i) {
        while (com_receive_empty())
            pc::idle_point();
        uint64_t t = monotonic_us();
        (void)com_receive();
        std::printf("got %llu\n", static_cast<unsigned long long>(t));
        std::fflush(stdout);
    }
}

void carrier(int cycles) {
    for (int i = 0; i < cycles; ++i) {
        wait_for([] { return com_carrier_detect(); }, 20'000, "the carrier");
        std::printf("up %d\n", i + 1);
        std::fflush(stdout);
        wait_for([] { return !com_carrier_detect(); }, 20'000, "the carrier to drop");
        std::printf("down %d\n", i + 1);
        std::fflush(stdout);
    }
}

void collect(uint16_t rate) {
    com_set_speed(rate);
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    std::string got;
    uint64_t quiet_since = 0;
    uint64_t until = pc::now_us() + 30'000'000;
    for (;;) {
        bool found = false;
        while (!com_receive_empty()) {
            got.push_back(char(com_receive()));
            found = true;
        }
        uint64_t now = pc::now_us();
        if (found || com_carrier_detect()) quiet_since = now;
        // Bytes still on their way through the line arrive within a few character times.
        if (now - quiet_since > 200'000) break;
        if (now > until) fail("collect: the carrier never dropped");
        pc::idle_point(found);
    }
    std::printf("collected %zu:", got.size());
    for (char c : got)
        std::printf(" %02x", unsigned(uint8_t(c)));
    std::printf("\n");
}

void tail(uint16_t rate) {
    com_set_speed(rate);
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    std::string got;
    uint64_t until = pc::now_us() + 30'000'000;
    // A byte that is in RBR when the carrier is seen gone arrived before it fell.
    for (;;) {
        bool up = com_carrier_detect();
        while (!com_receive_empty())
            got.push_back(char(com_receive()));
        if (!up) break;
        if (pc::now_us() > until) fail("tail: the carrier never dropped");
        pc::idle_point(false);
    }
    std::printf("before the drop %zu:", got.size());
    for (size_t i = 0; i < got.size() && i < 16; ++i)
        std::printf(" %02x", unsigned(uint8_t(got[i])));
    std::printf("\n");
}

// Next byte from the line within timeout_ms, or -1.
int receive_within(uint32_t timeout_ms) {
    uint64_t until = pc::now_us() + uint64_t(timeout_ms) * 1000;
    while (com_receive_empty()) {
        if (pc::now_us() > until) return -1;
        pc::idle_point();
    }
    return com_receive();
}

void xsend(int blocks) {
    com_set_speed(9600);
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    int c = receive_within(15'000);
    if (c != 0x15) fail("xsend: no NAK to start (" + std::to_string(c) + ")");
    for (int b = 1; b <= blocks; ++b) {
        uint8_t sum = 0;
        com_send(0x01);
        com_send(uint8_t(b));
        com_send(uint8_t(255 - b));
        for (int i = 0; i < 128; ++i) {
            uint8_t v = probe_byte(size_t(b * 128 + i));
            sum = uint8_t(sum + v);
            com_send(v);
        }
        com_send(sum);
        c = receive_within(5'000);
        if (c != 0x06) fail("xsend: block " + std::to_string(b) + " answered " + std::to_string(c));
    }
    com_send(0x04);
    c = receive_within(5'000);
    std::printf("eot answered %d\n", c);
}

void hold(double seconds) {
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    pc::delay_ms(uint32_t(seconds * 1000));
    std::printf("held\n");
}

void idle(double seconds) {
    com_set_speed(9600);
    double cpu0 = cpu_seconds();
    uint64_t until = pc::now_us() + uint64_t(seconds * 1e6);
    while (pc::now_us() < until) {
        bool found = !com_receive_empty();
        while (!com_receive_empty())
            (void)com_receive();
        (void)com_carrier_detect();
        pc::idle_wake_by(until);
        pc::idle_point(found);
    }
    std::printf("idle_cpu_percent %.3f\n", (cpu_seconds() - cpu0) / seconds * 100);
}

void load(double seconds) {
    com_set_speed(9600);
    wait_for([] { return com_carrier_detect(); }, 10'000, "the carrier");
    double cpu0 = cpu_seconds();
    uint64_t start = pc::now_us();
    uint64_t until = start + uint64_t(seconds * 1e6);
    size_t sent = 0, received = 0;
    while (pc::now_us() < until) {
        while (com_send_room())
            com_send(probe_byte(sent++));
        bool found = false;
        while (!com_receive_empty()) {
            (void)com_receive();
            ++received;
            found = true;
        }
        pc::idle_point(found);
    }
    double took = double(pc::now_us() - start) / 1e6;
    std::printf("load_cpu_percent %.3f\nsent_Bps %.1f\nreceived_Bps %.1f\n",
                (cpu_seconds() - cpu0) / took * 100, double(sent) / took, double(received) / took);
}

} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"serial_probe", pc::DefaultDisplay::terminal});
    com_start();
    if (argc < 3) fail("usage: serial_probe MODE ARG [ARG]");
    uint16_t result = 99;
    com_install(1, result);
    if (result != 0) fail("com_install gave " + std::to_string(result));
    com_raise_dtr(); // the port is open, as ostrel opens it (a tcp: line connects now)
    if (std::string(argv[1]) == "ready") {
        com_set_speed(9600);
        wait_for([] { return !com_receive_empty(); }, 10'000, "the far end to be ready");
        com_receive();
        --argc;
        ++argv;
        if (argc < 3) fail("usage: serial_probe ready MODE ARG [ARG]");
    }
    std::string mode = argv[1];
    double arg = std::atof(argv[2]);
    if (mode == "exchange" && argc >= 4)
        exchange(size_t(arg), uint16_t(std::atoi(argv[3])));
    else if (mode == "echo")
        echo(uint16_t(arg));
    else if (mode == "drop")
        drop(size_t(arg));
    else if (mode == "latency")
        latency(size_t(arg));
    else if (mode == "hold")
        hold(arg);
    else if (mode == "xsend")
        xsend(int(arg));
    else if (mode == "collect")
        collect(uint16_t(arg));
    else if (mode == "tail")
        tail(uint16_t(arg));
    else if (mode == "carrier")
        carrier(int(arg));
    else if (mode == "idle")
        idle(arg);
    else if (mode == "load")
        load(arg);
    else
        fail("unknown mode " + mode);
    std::fflush(stdout);
    com_deinstall();
    pc::halt(0);
}
