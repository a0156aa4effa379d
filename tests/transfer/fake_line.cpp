// The fake serial driver: com_send, com_receive, com_receive_empty, com_carrier_detect and
// com_clear_receive, com_clear_send over FakeLine.
#include "tests/transfer/fake_line.h"

#include "platform/clock.h"
#include "platform/idle.h"
#include "serial/serial.h"

namespace {
// Backs the serial calls with one shared record: sending only queues and logs, while both receive
// calls first let the peer reply. The record outlives a test, so reset it before setting a peer or
// giving bytes.
FakeLine line;

void let_peer_answer() {
    if (!line.to_pc.empty() || line.pending.empty() || !line.peer) return;
    std::vector<uint8_t> message;
    // Emptying pending before the call hands each queued byte to the peer only once.
    message.swap(line.pending);
    line.give(line.peer(message));
}
} // namespace

FakeLine& fake_line() {
    return line;
}
void fake_line_reset() {
    line = FakeLine{};
}

namespace ostrel {

void com_send(uint8_t byte) {
    line.sent.push_back(byte);
    line.sent_after.push_back(line.received);
    line.pending.push_back(byte);
}

uint8_t com_receive() {
    let_peer_answer();
    // This 0 looks like a received zero byte; com_receive_empty tells them apart.
    if (line.to_pc.empty()) return 0;
    uint8_t byte = line.to_pc.front();
    line.to_pc.pop_front();
    ++line.received;
    return byte;
}

bool com_receive_empty() {
    let_peer_answer();
    bool empty = line.to_pc.empty();
    if (empty) pc::idle_point(false);
    return empty;
}

bool com_carrier_detect() {
    if (pc::now_us() >= line.carrier_until_us) line.carrier = false;
    return line.carrier;
}
uint32_t com_character_ns() {
    return 1'041'667; // 9600 bps, 8N1
}
void com_clear_receive() {
    line.to_pc.clear();
}
void com_clear_send() {
    // The sent log still keeps these bytes, though the peer will not see them.
    line.pending.clear();
}

} // namespace ostrel
