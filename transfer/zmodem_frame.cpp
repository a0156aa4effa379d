// ZMODEM frames on the line: CRCs, escaping, headers, data subpackets, timed reads.
#include "transfer/zmodem_frame.h"

#include "platform/clock.h"
#include "serial/serial.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

namespace ostrel::zm {

namespace {

constexpr int cancel_run = 5; // CANs in a row from the line that cancel
constexpr uint8_t hex_digits[] = "0123456789abcdef";

// Each entry is the CRC of one byte worked through eight shifts, low bit first. Entry 0x80 shifts
// right seven times to 1, and the eighth step drops that bit and leaves 0xEDB88320. The table is
// filled at compile time, so nothing has to initialise it before the first CRC.
constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr auto crc32_table = make_crc32_table();

// Takes an int so that a Failure, being negative, matches none of the four values and ends the
// skipping loops that call this.
bool is_flow_control(int byte) {
    return byte == xon || byte == xoff || byte == (xon | 0x80) || byte == (xoff | 0x80);
}

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint64_t deadline_after(uint32_t timeout_ms) {
    // Widened before multiplying: in 32 bits the product would wrap for time-outs above 4,294,967
    // ms.
    return pc::now_us() + uint64_t(timeout_ms) * 1000;
}

// Bytes that may pass before a header is found: what about thirty seconds at the line rate
// carries (a sender's stale stream after a ZRPOS), at least 8 KiB.
size_t garbage_limit() {
    uint64_t character_ns = com_character_ns();
    // A character time of 0 would divide by zero, so it falls to the 8192 floor. At 1,000,000 ns a
    // character the limit is 30,000 bytes.
    uint64_t per_30_s = character_ns ? 30'000'000'000ull / character_ns : 0;
    return size_t(per_30_s > 8192 ? per_30_s : 8192);
}

} // namespace

// The entries must already be checked to lie in 0..255, since a Failure or a frame end would be
// cut down to a plausible byte. The two CRCs have opposite byte orders: CRC-32 comes low byte
// first, CRC-16 high byte first.
bool header_crc_matches(const int* bytes, bool crc32) {
    if (crc32) {
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 0; i < 5; ++i)
            crc = crc32_update(crc, uint8_t(bytes[i]));
        uint32_t got = uint32_t(bytes[5]) | uint32_t(bytes[6]) << 8 | uint32_t(bytes[7]) << 16 |
                       uint32_t(bytes[8]) << 24;
        return ~crc == got;
    }
    uint16_t crc = 0;
    for (int i = 0; i < 5; ++i)
        crc = crc16_update(crc, uint8_t(bytes[i]));
    return crc == (bytes[5] << 8 | bytes[6]);
}

uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    return crc16_xmodem(&byte, 1, crc);
}

uint32_t crc32_update(uint32_t crc, uint8_t byte) {
    return crc32_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

uint32_t crc32_of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = crc32_update(crc, data[i]);
    return ~crc;
}

uint32_t file_crc32(pc::RecordFile& file, uint32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t buffer[4096];
    pc::file_seek(file, 0);
    // A length of 0 reads until no more bytes come, and a file shorter than length ends the loop
    // early, giving the CRC of the bytes it has. For length 5000 full reads ask for 4096 and then
    // 904 bytes; at advances by what was really read, so short reads are fine.
    for (uint32_t at = 0; length == 0 || at < length;) {
        size_t want = sizeof buffer;
        if (length && length - at < want) want = length - at;
        size_t got = 0;
        if (pc::file_read_some(file, buffer, want, &got) != 0 || got == 0) break;
        for (size_t i = 0; i < got; ++i)
            crc = crc32_update(crc, buffer[i]);
        at += uint32_t(got);
    }
    pc::file_seek(file, 0);
    return ~crc;
}

void show_position(Session& session, uint32_t position, uint32_t errors, bool force) {
    session.bytes_done = position;
    session.errors = errors;
    show_progress(session, force);
}

// ---- Sending ----

void Link::send_raw(uint8_t byte) {
    send_byte(byte);
    // Framing bytes and escape pairs are recorded too, because the CR rule in send_escaped depends
    // on the byte that really preceded on the line.
    last_sent_ = byte;
}

void Link::send_escaped(uint8_t byte) {
    bool escape = false;
    switch (byte) {
    case zdle:
    case 0x10:
    case 0x90:
    case xon:
    case xon | 0x80:
    case xoff:
    case xoff | 0x80:
    case 0xFF: // the telnet IAC
        escape = true;
        break;
    case '\r':
    case '\r' | 0x80:
        // The mask makes 0xC0 count as '@' as well, as a line that drops bit 7 would turn it into
        // one.
        escape = escape_all || (last_sent_ & 0x7F) == '@';
        break;
    default:
        // The mask test covers 0x00..0x1F and 0x80..0x9F.
        escape = escape_all && ((byte & 0x60) == 0 || byte == 0x7F);
    }
    if (!escape) {
        send_raw(byte);
        return;
    }
    send_raw(zdle);
    // 0xFF and 0x7F need their own codes: flipping bit 6 would give 0xBF and 0x3F, which
    // get_escaped rejects. Other escaped bytes survive the flip, so XON 0x11 travels as 0x18 0x51.
    if (byte == 0xFF)
        send_raw(zrub1);
    else if (byte == 0x7F)
        send_raw(zrub0);
    else
        send_raw(byte ^ 0x40);
}

// Everything goes out raw, since hex digits never need escaping. A ZRPOS to offset 1024 carries
// the digits 09 00040000, the offset's low byte first, and then the CRC's four digits, high byte
// first.
void Link::send_hex_header(const Header& h) {
    send_raw(zpad);
    send_raw(zpad);
    send_raw(zdle);
    send_raw(zhex);
    uint16_t crc = 0;
    auto hex = [&](uint8_t byte) {
        send_raw(hex_digits[byte >> 4]);
        send_raw(hex_digits[byte & 15]);
    };
    hex(h.type);
    crc = crc16_update(crc, h.type);
    for (uint8_t byte : h.p) {
        hex(byte);
        crc = crc16_update(crc, byte);
    }
    hex(uint8_t(crc >> 8));
    hex(uint8_t(crc));
    send_raw('\r');
    send_raw('\n' | 0x80);
    // An XON after most hex headers restarts a sender stopped by a stray XOFF.
    if (h.type != zfin && h.type != zack) send_raw(xon);
}

void Link::send_binary_header(const Header& h, bool crc32) {
    send_raw(zpad);
    send_raw(zdle);
    send_raw(crc32 ? zbin32 : zbin);
    if (crc32) {
        uint32_t crc = crc32_update(0xFFFFFFFFu, h.type);
        send_escaped(h.type);
        for (uint8_t byte : h.p) {
            crc = crc32_update(crc, byte);
            send_escaped(byte);
        }
        crc = ~crc;
        for (int i = 0; i < 4; ++i)
            send_escaped(uint8_t(crc >> (8 * i)));
    } else {
        uint16_t crc = crc16_update(0, h.type);
        send_escaped(h.type);
        for (uint8_t byte : h.p) {
            crc = crc16_update(crc, byte);
            send_escaped(byte);
        }
        send_escaped(uint8_t(crc >> 8));
        send_escaped(uint8_t(crc));
    }
}

// The CRC covers the data and frame_end but not the ZDLE between them. The crc32 choice must match
// the header sent before, because get_data picks its check from that header's format. A size of 0
// is valid and sends just the ending and its CRC.
void Link::send_data(const uint8_t* data, size_t size, uint8_t frame_end, bool crc32) {
    if (crc32) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < size; ++i) {
            crc = crc32_update(crc, data[i]);
            send_escaped(data[i]);
        }
        crc = ~crc32_update(crc, frame_end);
        send_raw(zdle);
        // Sent unescaped: directly after a ZDLE this byte is what tells the receiver that the data
        // are over.
        send_raw(frame_end);
        for (int i = 0; i < 4; ++i)
            send_escaped(uint8_t(crc >> (8 * i)));
    } else {
        uint16_t crc = 0;
        for (size_t i = 0; i < size; ++i) {
            crc = crc16_update(crc, data[i]);
            send_escaped(data[i]);
        }
        crc = crc16_update(crc, frame_end);
        send_raw(zdle);
        send_raw(frame_end);
        send_escaped(uint8_t(crc >> 8));
        send_escaped(uint8_t(crc));
    }
    // A ZCRCW waits for the receiver: an XON keeps a sender's own XOFF from stopping it.
    if (frame_end == zcrcw) send_raw(xon);
}

void Link::send_cancel() {
    send_cancel_sequence();
}

// ---- Receiving ----

int Link::poll_keys_and_carrier() {
    if (!session_stopped(session_)) return 0;
    return session_.cancelled ? user_cancel : carrier_lost;
}

int Link::get_raw(uint64_t deadline_us) {
    // A pushed-back byte is returned without waiting and without touching the CAN count. There is
    // room for one byte only, and a negative value means none.
    if (pushed_back_ >= 0) {
        int byte = pushed_back_;
        pushed_back_ = -1;
        return byte;
    }
    uint64_t now = pc::now_us();
    // The comparison keeps the unsigned subtraction from wrapping when the deadline has passed;
    // the read then gets a wait of 0.
    int byte = line_read(session_, deadline_us > now ? deadline_us - now : 0);
    if (byte == line_timeout) return timed_out;
    if (byte == line_cancelled) return user_cancel;
    if (byte == line_no_carrier) return carrier_lost;
    if (byte == can) {
        // The count lasts across calls, and the first four CANs are still returned as ordinary
        // bytes. Well-formed frames cannot reach five, since a 0x18 in the data is sent as ZDLE
        // 0x58 and the second byte resets the count.
        if (++cans_in_a_row_ >= cancel_run) return remote_cancel;
    } else {
        cans_in_a_row_ = 0;
    }
    return byte;
}

int Link::get_byte(uint32_t timeout_ms) {
    return get_raw(deadline_after(timeout_ms));
}

// Bare XON and XOFF are dropped, even between a ZDLE and its partner, because a sender escapes
// those that belong to the data. A frame end gets bit 8 set, so ZCRCG (0x69) returns as 0x169 and
// cannot be confused with a data byte.
int Link::get_escaped(uint64_t deadline_us) {
    int c;
    do {
        c = get_raw(deadline_us);
    } while (is_flow_control(c));
    if (c != zdle) return c;
    do {
        c = get_raw(deadline_us);
    } while (is_flow_control(c));
    if (c < 0) return c;
    switch (c) {
    case zcrce:
    case zcrcg:
    case zcrcq:
    case zcrcw:
        return 0x100 | c;
    case zrub0:
        return 0x7F;
    case zrub1:
        return 0xFF;
    default:
        // Accepts 0x40..0x5F and 0xC0..0xDF, the images of the control characters: 0x58 becomes
        // 0x18 again. A second ZDLE fails the test and spoils the frame.
        if ((c & 0x60) == 0x40) return c ^ 0x40;
        return bad_frame;
    }
}

int Link::get_hex_byte(uint64_t deadline_us) {
    int value = 0;
    for (int digit = 0; digit < 2; ++digit) {
        int c;
        do {
            c = get_raw(deadline_us);
        } while (is_flow_control(c));
        if (c < 0) return c;
        // Bit 7 is ignored, so digits with a parity bit still decode. Only lower-case letters are
        // accepted.
        int v = hex_value(c & 0x7F);
        if (v < 0) return bad_frame;
        value = value << 4 | v;
    }
    return value;
}

int Link::get_header(Header& h, uint32_t timeout_ms) {
    size_t skipped = 0;
    size_t limit = garbage_limit();
    for (;;) {
        // Each byte gets a fresh deadline, so steady noise could hold this loop past timeout_ms;
        // the skipped count is what ends it.
        int c = get_raw(deadline_after(timeout_ms));
        if (c < 0) return c;
        if (c != zpad) {
            if (++skipped > limit) return bad_frame;
            continue;
        }
        // ZPAD (one or more), ZDLE, then the format.
        do {
            c = get_raw(deadline_after(timeout_ms));
        } while (c == zpad);
        if (c < 0) return c;
        if (c != zdle) continue;
        c = get_raw(deadline_after(timeout_ms));
        if (c < 0) return c;
        if (c != zhex && c != zbin && c != zbin32) continue;
        // Type, four bytes, then the CRC: two bytes (hex and ZBIN) or four (ZBIN32).
        bool crc32 = c == zbin32;
        int bytes[9];
        int count = crc32 ? 9 : 7;
        // One deadline spans the whole header body, unlike the search before it.
        uint64_t deadline = deadline_after(timeout_ms);
        for (int i = 0; i < count; ++i) {
            bytes[i] = c == zhex ? get_hex_byte(deadline) : get_escaped(deadline);
            if (bytes[i] < 0) return bytes[i];
            // A frame end cannot occur inside a header.
            if (bytes[i] > 0xFF) return bad_frame;
        }
        if (!header_crc_matches(bytes, crc32)) return bad_frame;
        h.type = uint8_t(bytes[0]);
        for (int i = 0; i < 4; ++i)
            h.p[size_t(i)] = uint8_t(bytes[i + 1]);
        // get_data reads this flag, so a data frame's header must be read before its subpackets.
        // It and h change only once the CRC has matched; a failed read leaves the earlier values.
        header_crc32 = crc32;
        if (c == zhex) {
            // The CR and LF that end a hex header; anything else is left for the next read.
            int end = get_raw(pc::now_us() + 100'000);
            // The mask accepts the line feed as 0x8A, the form send_hex_header uses. If neither
            // byte arrives in time the header still stands, as its CRC has already matched.
            if ((end & 0x7F) == '\r') end = get_raw(pc::now_us() + 100'000);
            if (end >= 0 && (end & 0x7F) != '\n') pushed_back_ = end;
        }
        return h.type;
    }
}

// Bytes are stored before the CRC can be checked, so after a Failure data and size may describe
// unverified content; use them only when a frame end is returned.
int Link::get_data(uint8_t* data, size_t capacity, size_t& size, uint32_t timeout_ms) {
    size = 0;
    uint16_t crc16 = 0;
    uint32_t crc32 = 0xFFFFFFFFu;
    for (;;) {
        int c = get_escaped(deadline_after(timeout_ms));
        if (c < 0) return c;
        if (c > 0xFF) {
            uint8_t frame_end = uint8_t(c & 0xFF);
            uint64_t deadline = deadline_after(timeout_ms);
            if (header_crc32) {
                crc32 = ~crc32_update(crc32, frame_end);
                uint32_t got = 0;
                for (int i = 0; i < 4; ++i) {
                    int b = get_escaped(deadline);
                    if (b < 0) return b;
                    if (b > 0xFF) return bad_frame;
                    got |= uint32_t(b) << (8 * i);
                }
                if (got != crc32) return bad_frame;
            } else {
                crc16 = crc16_update(crc16, frame_end);
                int hi = get_escaped(deadline);
                if (hi < 0) return hi;
                int lo = get_escaped(deadline);
                if (lo < 0) return lo;
                if (hi > 0xFF || lo > 0xFF || crc16 != (hi << 8 | lo)) return bad_frame;
            }
            return frame_end;
        }
        // Tested after the frame-end case, so a subpacket of exactly capacity bytes is accepted
        // and only one more data byte makes it too long.
        if (size == capacity) return bad_frame;
        data[size++] = uint8_t(c);
        if (header_crc32)
            crc32 = crc32_update(crc32, uint8_t(c));
        else
            crc16 = crc16_update(crc16, uint8_t(c));
    }
}

} // namespace ostrel::zm
