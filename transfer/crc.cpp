// The block check of XMODEM: an 8-bit sum and a bitwise CRC-16 (polynomial 0x1021, start 0).
#include "transfer/protocols.h"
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

namespace ostrel {

uint16_t crc16_xmodem(const uint8_t* data, size_t size, uint16_t crc) {
    for (size_t i = 0; i < size; ++i) {
        crc = uint16_t(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

} // namespace ostrel
