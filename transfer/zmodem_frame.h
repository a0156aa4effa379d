// The frame layer of ZMODEM (zmodem_frame.cpp), shared by its sender and receiver and by tests:
// the protocol's constants, CRC-16/CRC-32, ZDLE escaping, hex and binary headers, data
// subpackets, and byte reads with a deadline that also watch the keyboard and the carrier.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace ostrel {
struct Session;
}

namespace ostrel::zm {

constexpr uint8_t zpad = '*', zdle = 0x18, zdlee = 0x58;
constexpr uint8_t zbin = 'A', zhex = 'B', zbin32 = 'C';

// Frame types.
enum : uint8_t {
    zrqinit = 0,
    zrinit = 1,
    zsinit = 2,
    zack = 3,
    zfile = 4,
    zskip = 5,
    znak = 6,
    zabort = 7,
    zfin = 8,
    zrpos = 9,
    zdata = 10,
    zeof = 11,
    zferr = 12,
    zcrc = 13,
    zchallenge = 14,
    zcompl = 15,
    zcan = 16,
    zfreecnt = 17,
    zcommand = 18,
    zstderr = 19,
};

// What follows ZDLE at the end of a data subpacket: end of frame (header next), go on
// streaming, go on but acknowledge, wait for the acknowledgement. ZRUB0/ZRUB1 stand for 0x7F
// and 0xFF.
constexpr uint8_t zcrce = 'h', zcrcg = 'i', zcrcq = 'j', zcrcw = 'k', zrub0 = 'l', zrub1 = 'm';

// ZRINIT capability flags (ZF0) and ZSINIT's escape-all flag.
constexpr uint8_t canfdx = 0x01, canovio = 0x02, canfc32 = 0x20, escctl = 0x40;
// ZFILE conversion options (ZF0): binary, resume an interrupted file.
constexpr uint8_t zcbin = 1, zcresum = 3;

// Header bytes: position headers hold a 32-bit offset little-endian in p[0..3]; flag headers
// hold ZF0 in p[3], ZF1 in p[2].
struct Header {
    uint8_t type = 0;
    std::array<uint8_t, 4> p{};

    uint32_t position() const {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint8_t zf0() const { return p[3]; }
    static Header at(uint8_t type, uint32_t position) {
        return {type,
                {uint8_t(position), uint8_t(position >> 8), uint8_t(position >> 16),
                 uint8_t(position >> 24)}};
    }
    static Header flags(uint8_t type, uint8_t zf0, uint8_t zf1 = 0) {
        return {type, {0, 0, zf1, zf0}};
    }
};

// Results of the reads below that are not a frame type, a frame end or a byte.
enum Failure : int {
    timed_out = -1,
    carrier_lost = -2,
    user_cancel = -3,   // Esc, or Ctrl-X typed five times
    remote_cancel = -4, // five CAN in a row from the line
    bad_frame = -5,     // wrong CRC, a bad escape, a subpacket too long, a header not found
};

uint16_t crc16_update(uint16_t crc, uint8_t byte);   // CRC-16/XMODEM (crc16_xmodem), start 0
uint32_t crc32_update(uint32_t crc, uint8_t byte);   // reflected 0xEDB88320, start ~0
uint32_t crc32_of(const uint8_t* data, size_t size); // whole CRC-32 (inverted at the end)
// The CRC of a received header: bytes holds the type, four bytes and the CRC (2 or 4 bytes).
bool header_crc_matches(const int* bytes, bool crc32);
// Shows position as the bytes done of the session's file, with the errors counted.
void show_position(Session& session, uint32_t position, uint32_t errors, bool force = false);
// The CRC-32 of a file's first length bytes (all of it when length is 0), as ZCRC carries it;
// leaves the file positioned at its start.
uint32_t file_crc32(pc::RecordFile& file, uint32_t length);

// One side's link to the line, through the session's line functions (protocols.h): reads wait
// until a deadline and see the session's cancel keys and the carrier.
class Link {
  public:
    explicit Link(Session& session) : session_(session) {}

    // Escapes every control character (the receiver asked with ESCCTL).
    bool escape_all = false;

    void send_raw(uint8_t byte);
    void send_hex_header(const Header& h);
    void send_binary_header(const Header& h, bool crc32);
    // One data subpacket: data, ZDLE, frame_end, then its CRC.
    void send_data(const uint8_t* data, size_t size, uint8_t frame_end, bool crc32);
    // The cancel sequence (send_cancel_sequence): CANs, then backspaces that erase them.
    void send_cancel();

    // The next header: its type (>= 0), or a Failure. Waits up to timeout_ms for each byte,
    // skips what is not a header (up to a limit of bytes), and skips XON/XOFF.
    // header_crc32 tells afterwards whether the header came as ZBIN32 (its data use CRC-32).
    int get_header(Header& h, uint32_t timeout_ms);
    bool header_crc32 = false;
    // A data subpacket into data (at most capacity bytes): returns its frame end (zcrce..zcrcw)
    // with size set, or a Failure (a wrong CRC or an overlong subpacket is bad_frame).
    int get_data(uint8_t* data, size_t capacity, size_t& size, uint32_t timeout_ms);
    // A raw byte (keys and carrier watched), or a Failure.
    int get_byte(uint32_t timeout_ms);
    // Reads waiting keys and looks at the carrier without waiting: 0, or user_cancel or
    // carrier_lost.
    int poll_keys_and_carrier();
    // Gives byte back to the next read.
    void push_back(int byte) { pushed_back_ = byte; }

  private:
    int get_raw(uint64_t deadline_us);
    int get_escaped(uint64_t deadline_us); // a byte, 0x100 | frame end, or a Failure
    int get_hex_byte(uint64_t deadline_us);
    void send_escaped(uint8_t byte);
    Session& session_;
    uint8_t last_sent_ = 0;
    int cans_in_a_row_ = 0;
    int pushed_back_ = -1;
};

} // namespace ostrel::zm
