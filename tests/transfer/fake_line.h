// An in-process stand-in for the serial driver's receive and send side, for protocol tests.
//
// The peer sees what the PC sent as one message each time the PC looks for input and nothing
// is waiting (a sender has finished a block, a receiver has sent its answer), and answers with
// the bytes the PC will then receive. Time passes only on the platform's virtual clock.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

struct FakeLine {
    std::deque<uint8_t> to_pc;      // waiting in the receive ring
    std::vector<uint8_t> pending;   // sent by the PC, not yet seen by the peer
    std::vector<uint8_t> sent;      // everything the PC sent
    std::vector<size_t> sent_after; // for each sent byte: how many bytes the PC had received
    size_t received = 0;            // bytes the PC has taken
    bool carrier = true;
    uint64_t carrier_until_us = UINT64_MAX; // the carrier drops at this time of the clock
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> peer;

    void give(const std::vector<uint8_t>& bytes) {
        to_pc.insert(to_pc.end(), bytes.begin(), bytes.end());
    }
};

// The line the fake serial functions use; reset by each test.
FakeLine& fake_line();
void fake_line_reset();
