// The block check of XMODEM: an 8-bit sum and a bitwise CRC-16 (polynomial 0x1021, start 0).
#include "transfer/transfer_ops.h"

namespace ostrel {

void crc_update(TransferState& state, uint8_t byte) {
    state.checksum = uint8_t(state.checksum + byte);
    for (int bit = 7; bit >= 0; --bit) {
        bool carry = (state.crc & 0x8000) != 0;
        state.crc = uint16_t((state.crc << 1) | ((byte >> bit) & 1));
        if (carry) state.crc ^= 0x1021;
    }
}

} // namespace ostrel
