// The telnet codec: network bytes in, terminal data and negotiation replies out; data from the
// terminal encoded and decoded again by a second codec is the data that went in.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/modem/modem_telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::TelnetCodec codec;
    codec.start();
    // The input arrives in pieces whose sizes come from the input itself.
    size_t at = 0;
    while (at < size) {
        size_t piece = 1 + data[at] % 16;
        if (piece > size - at) piece = size - at;
        codec.decode(data + at, piece);
        std::vector<uint8_t> replies = codec.take_replies();
        if (replies.size() > 3 * piece + 12) std::abort(); // replies stay in step with input
        at += piece;
    }
    pc::TelnetCodec plain; // neither side binary: CR NUL and IAC IAC rules on both
    std::vector<uint8_t> wire = plain.encode(data, size);
    pc::TelnetCodec far;
    if (far.decode(wire.data(), wire.size()) != std::vector<uint8_t>(data, data + size))
        std::abort();
    return 0;
}
