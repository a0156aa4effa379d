// The line functions of the family's engines: line bytes and keys apart, keys read only to
// cancel, every wait on the platform clock.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "serial/serial.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {
constexpr uint8_t esc_key = 27, ctrl_x = 24, backspace = 8;
constexpr int ctrl_x_to_cancel = 5;
} // namespace

// Takes waiting keys until one cancels; cancelled then stays set, so later calls return true at
// once. True also means a lost carrier, and callers look at session.cancelled to tell the two
// apart.
bool session_stopped(Session& session) {
    while (!session.cancelled && pc::key_waiting()) {
        uint8_t key = pc::read_key();
        if (key == 0) { // an extended key: its scan code is no Ctrl-X
            pc::read_key();
            session.ctrl_x_typed = 0;
        } else if (key == esc_key) {
            session.cancelled = true;
        } else if (key == ctrl_x) {
            // The count lives in the session, so the five Ctrl-X may be spread over several calls,
            // but another key between them starts it again.
            if (++session.ctrl_x_typed >= ctrl_x_to_cancel) session.cancelled = true;
        } else {
            session.ctrl_x_typed = 0;
        }
    }
    return session.cancelled || !com_carrier_detect();
}

int line_read(Session& session, uint64_t timeout_us) {
    uint64_t until = pc::now_us() + timeout_us;
    for (;;) {
        // Received bytes come before keys, carrier and deadline, so what arrived before a hang-up
        // is still delivered.
        if (!com_receive_empty()) {
            uint8_t byte = com_receive();
            pc::idle_point(true);
            return byte;
        }
        if (session_stopped(session)) return session.cancelled ? line_cancelled : line_no_carrier;
        if (pc::now_us() >= until) return line_timeout;
        pc::wait_for_event(until);
    }
}

// Takes the byte out of the ring, and returns at once without looking at keys or carrier.
int line_peek_read() {
    if (com_receive_empty()) return line_timeout;
    return com_receive();
}

void line_write(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        send_byte(data[i]);
}

void line_write(std::string_view bytes) {
    line_write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Each byte restarts the quiet time. A cancel or lost carrier also ends the loop, as their codes
// are negative.
void line_purge(Session& session, uint64_t quiet_us) {
    while (line_read(session, quiet_us) >= 0) {
    }
}

void send_cancel_sequence() {
    if (!com_carrier_detect()) return;
    // read_answer and read_frame need two CANs in a row to cancel, so eight still work when some
    // are lost.
    for (int i = 0; i < 8; ++i)
        send_byte(can);
    for (int i = 0; i < 8; ++i)
        send_byte(backspace);
}

} // namespace ostrel
