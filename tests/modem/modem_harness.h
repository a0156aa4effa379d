// Test harness: a Modem driven through its line interface as the UART drives it, with the
// bytes it sends to the PC collected as text.
#pragma once
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/modem/modem_device.h"

struct ModemHarness {
    std::unique_ptr<pc::Modem> modem;
    std::string received;

    explicit ModemHarness(pc::ModemSettings settings = {}, uint32_t rate_bps = 1200) {
        std::string error;
        modem = pc::Modem::create(settings, &error);
        if (!modem) throw std::runtime_error(error);
        pc::LineFormat format;
        format.rate_bps = rate_bps;
        modem->set_format(format);
        modem->set_dtr(true);
    }
    // Lets time pass (virtual or real) while the event loop runs and the PC reads.
    void pass_us(uint64_t us) {
        uint64_t end = pc::now_us() + us;
        drain();
        while (pc::now_us() < end) {
            pc::run_events(std::min<uint64_t>(end - pc::now_us(), 5000));
            drain();
        }
    }
    void pass_ms(uint64_t ms) { pass_us(ms * 1000); }
    void drain() {
        uint8_t buffer[512];
        size_t n;
        while ((n = modem->read(buffer, sizeof buffer)) > 0)
            received.append(reinterpret_cast<char*>(buffer), n);
    }
    // Sends bytes as the UART does, gap_us apart (a character time at 1200 bps by default).
    void type(std::string_view text, uint64_t gap_us = 8333) {
        for (char c : text) {
            modem->write(static_cast<uint8_t>(c));
            pass_us(gap_us);
        }
    }
    std::string take() {
        drain();
        std::string out;
        out.swap(received);
        return out;
    }
    // Runs until text has arrived (kept in received) or max_us passed. Returns true when found.
    bool wait_for(std::string_view text, uint64_t max_us) {
        uint64_t end = pc::now_us() + max_us;
        for (;;) {
            drain();
            if (received.find(text) != std::string::npos) return true;
            if (pc::now_us() >= end) return false;
            pc::run_events(std::min<uint64_t>(end - pc::now_us(), 5000));
        }
    }
    bool carrier() { return modem->modem_lines().dcd; }
};
