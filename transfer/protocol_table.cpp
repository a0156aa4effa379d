// The protocol table of the family: one row per protocol, in menu order.
#include "transfer/protocols.h"
#include "transfer/zmodem.h"

namespace ostrel {

namespace {

constexpr Protocol protocols[] = {
    {'1', "Xmodem-1K", xmodem_1k_send, xmodem_1k_receive, false},
    {'Y', "Ymodem", ymodem_send, ymodem_receive, true},
    {'Z', "Zmodem", zmodem_send_files, zmodem_receive_files, true},
    {'K', "Kermit", kermit_send, kermit_receive, true},
};

} // namespace

std::span<const Protocol> protocol_table() {
    return protocols;
}

} // namespace ostrel
