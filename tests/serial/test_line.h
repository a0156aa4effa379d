// A line back end for register-level tests: the test pushes what the far end sends and reads
// what the UART put on the wire, with the time each byte left.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/core.h"
#include "platform/core/pic.h"
#include "platform/cpu.h"
#include "platform/host/reset.h"
#include "platform/ports.h"
#include "platform/serial/line.h"
#include "platform/serial/uart.h"
#include "serial/serial.h"

using namespace ostrel;

struct TestLine : pc::LineBackend {
    std::deque<uint8_t> incoming;
    std::vector<uint8_t> sent;
    std::vector<uint64_t> sent_at_us;
    pc::ModemLines lines;
    pc::LineFormat format;
    int format_calls = 0;
    bool dtr = false, rts = false, brk = false;
    int break_calls = 0;
    bool* destroyed = nullptr;
    std::vector<uint8_t>* sent_when_destroyed = nullptr; // gets `sent` as the UART lets go
    uint64_t dtr_off_at_us = 0;                          // when DTR last fell

    ~TestLine() override {
        if (destroyed) *destroyed = true;
        if (sent_when_destroyed) *sent_when_destroyed = sent;
    }
    void set_format(const pc::LineFormat& f) override {
        format = f;
        ++format_calls;
    }
    void set_dtr(bool on) override {
        if (dtr && !on) dtr_off_at_us = pc::now_us();
        dtr = on;
    }
    void set_rts(bool on) override { rts = on; }
    void set_break(bool on) override {
        brk = on;
        ++break_calls;
    }
    pc::ModemLines modem_lines() override { return lines; }
    size_t read(uint8_t* buffer, size_t max) override {
        size_t n = 0;
        while (n < max && !incoming.empty()) {
            buffer[n++] = incoming.front();
            incoming.pop_front();
        }
        return n;
    }
    void write(uint8_t byte) override {
        sent.push_back(byte);
        sent_at_us.push_back(pc::now_us());
    }
    void write_bytes(const uint8_t* data, size_t size) override {
        ++handovers;
        for (size_t i = 0; i < size; ++i)
            write(data[i]);
    }
    size_t available() const override { return incoming.size(); }
    int handovers = 0; // write_bytes calls

    // The far end sends bytes.
    void push(const std::vector<uint8_t>& bytes) {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
        if (on_change) on_change();
    }
    void set_carrier(bool on) {
        lines.dcd = on;
        if (on_change) on_change();
    }
};

// Every test starts on a clean virtual-clock platform with the driver removed and no port
// mapped; line(n) maps a TestLine at COM n.
struct SerialTest : ::testing::Test {
    void SetUp() override { pc::platform_reset(); }
    void TearDown() override {
        com_deinstall();
        pc::platform_reset();
    }
    TestLine* line(int port) {
        auto owned = std::make_unique<TestLine>();
        TestLine* raw = owned.get();
        pc::uart_attach(port, std::move(owned));
        return raw;
    }
    // Lets virtual time pass with the platform serving events and interrupts.
    static void wait_ms(uint32_t ms) { pc::delay_ms(ms); }

    static std::vector<uint8_t> pattern(size_t n, unsigned seed = 0) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = uint8_t(i * 13 + 7 + seed * 101);
        return v;
    }
};
