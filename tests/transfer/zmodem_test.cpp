// ZMODEM's frame layer, its CRC-16 fallback, cancelling and carrier loss, against scripted
// peers on the fake line, on the virtual clock. (Whole transfers run against lrzsz in
// zmodem_peer_test.py.)
#include <gtest/gtest.h>

#include <string>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/keys.h"
#include "tests/transfer/fake_line.h"
#include "tests/transfer/line_fixture.h"
#include "tests/transfer/test_support.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_frame.h"

using namespace ostrel;

namespace {

// Bitwise references, independent of the table-driven code under test.
uint16_t reference_crc16(const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc = uint16_t(crc ^ (b << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint32_t reference_crc32(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// A hex header as lrzsz writes it: "**", ZDLE, 'B', hex type and bytes, hex CRC, CR, LF|0x80,
// and XON (not after ZACK or ZFIN).
Bytes hex_header(uint8_t type, std::array<uint8_t, 4> p = {}) {
    Bytes raw{type, p[0], p[1], p[2], p[3]};
    uint16_t crc = reference_crc16(raw);
    raw.push_back(uint8_t(crc >> 8));
    raw.push_back(uint8_t(crc));
    Bytes out{'*', '*', zm::zdle, 'B'};
    const char* digits = "0123456789abcdef";
    for (uint8_t b : raw) {
        out.push_back(uint8_t(digits[b >> 4]));
        out.push_back(uint8_t(digits[b & 15]));
    }
    out.insert(out.end(), {'\r', 0x8A});
    if (type != zm::zack && type != zm::zfin) out.push_back(xon);
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Undoes ZDLE escaping of a subpacket up to and including its frame end.
Bytes unescape(const Bytes& in, size_t& at, uint8_t& frame_end) {
    Bytes out;
    while (at < in.size()) {
        uint8_t c = in[at++];
        if (c != zm::zdle) {
            out.push_back(c);
            continue;
        }
        uint8_t e = in[at++];
        if (e >= zm::zcrce && e <= zm::zcrcw) {
            frame_end = e;
            return out;
        }
        out.push_back(e == zm::zrub1 ? 0xFF : e == zm::zrub0 ? 0x7F : uint8_t(e ^ 0x40));
    }
    return out;
}

class ZmodemTest : public FakeLineTest {
  protected:
    Session session;
    zm::Link link{session};
};

TEST_F(ZmodemTest, CrcsOfTheNineDigits) {
    Bytes digits = text("123456789");
    uint16_t crc16 = 0;
    for (uint8_t b : digits)
        crc16 = zm::crc16_update(crc16, b);
    EXPECT_EQ(crc16, 0x31C3);
    EXPECT_EQ(zm::crc32_of(digits.data(), digits.size()), 0xCBF43926u);
}

TEST_F(ZmodemTest, HexHeaderIsWhatRzSends) {
    // rz's ZRINIT for CANFDX | CANOVIO | CANFC32, as seen on the line.
    link.send_hex_header(zm::Header::flags(zm::zrinit, 0x23));
    EXPECT_EQ(fake_line().sent, text("**\x18"
                                     "B0100000023be50\r\x8a\x11"));
}

// Every byte value, in runs and after '@', through a subpacket and back, with both CRCs; on
// the line no byte that flow control, a DLE-sensitive link or telnet would take.
TEST_F(ZmodemTest, SubpacketsEscapeAndComeBackWhole) {
    Bytes data;
    for (int i = 0; i < 256; ++i)
        data.insert(data.end(), {uint8_t(i), uint8_t(i), '@', uint8_t(i)});
    for (bool crc32 : {false, true}) {
        fake_line_reset();
        link.send_data(data.data(), data.size(), zm::zcrcg, crc32);
        Bytes sent = fake_line().sent;
        for (size_t i = 0; i < sent.size(); ++i) {
            uint8_t c = sent[i];
            EXPECT_TRUE(c != 0x10 && c != 0x90 && c != xon && c != (xon | 0x80) && c != xoff &&
                        c != (xoff | 0x80) && c != 0xFF)
                << "raw " << int(c) << " at " << i;
            if ((c & 0x7F) == '\r') {
                ASSERT_GT(i, 0u);
                EXPECT_NE(sent[i - 1] & 0x7F, '@') << "CR after @ at " << i;
            }
        }
        size_t at = 0;
        uint8_t end = 0;
        EXPECT_EQ(unescape(sent, at, end), data);
        EXPECT_EQ(end, zm::zcrcg);
        Bytes check = unescape(sent, at, end); // the CRC bytes, escaped like data
        Bytes covered = data;
        covered.push_back(zm::zcrcg);
        if (crc32) {
            uint32_t crc = reference_crc32(covered);
            EXPECT_EQ(check, (Bytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                                    uint8_t(crc >> 24)}));
        } else {
            uint16_t crc = reference_crc16(covered);
            EXPECT_EQ(check, (Bytes{uint8_t(crc >> 8), uint8_t(crc)}));
        }

        // Back through the reader, with XON/XOFF inserted as a flow-controlled line would.
        Bytes back = sent;
        back.insert(back.begin() + 5, xoff);
        back.insert(back.begin() + 9, xon);
        fake_line().give(back);
        link.header_crc32 = crc32;
        Bytes got(8192);
        size_t size = 0;
        EXPECT_EQ(link.get_data(got.data(), got.size(), size, 1000), zm::zcrcg);
        got.resize(size);
        EXPECT_EQ(got, data);

        // One byte changed: refused.
        Bytes bad = sent;
        bad[100] ^= 0x01;
        fake_line().give(bad);
        EXPECT_EQ(link.get_data(got.data(), 8192, size, 1000), zm::bad_frame);
    }
}

// A receiver without CANFC32 gets CRC-16 headers and subpackets; with it, CRC-32.
TEST_F(ZmodemTest, SenderFallsBackToCrc16) {
    write_file("fallback.bin", text("fallback"));
    for (bool offers_crc32 : {false, true}) {
        fake_line_reset();
        int message = 0;
        Bytes zfile;
        fake_line().peer = [&](const Bytes& sent) -> Bytes {
            ++message;
            if (message == 1)
                return hex_header(zm::zrinit,
                                  {0, 0, 0, uint8_t(0x03 | (offers_crc32 ? zm::canfc32 : 0))});
            if (message == 2) {
                zfile = sent;
                return hex_header(zm::zskip);
            }
            return hex_header(zm::zfin);
        };
        Session sending;
        sending.files = {"fallback.bin"};
        EXPECT_EQ(zmodem_send(sending, {}), ZmodemResult::skipped); // the peer skips it
        ASSERT_GE(zfile.size(), 8u);
        EXPECT_EQ(zfile[2], offers_crc32 ? zm::zbin32 : zm::zbin) << offers_crc32;
        // Header: ZPAD ZDLE format, type ZFILE, ZF0 = binary; then the name subpacket.
        size_t at = 3;
        uint8_t end = 0;
        Bytes header_and_info = unescape(zfile, at, end);
        Bytes header(header_and_info.begin(), header_and_info.begin() + 5);
        EXPECT_EQ(header, (Bytes{zm::zfile, 0, 0, 0, zm::zcbin}));
        size_t crc_bytes = offers_crc32 ? 4 : 2;
        Bytes info(header_and_info.begin() + 5 + long(crc_bytes), header_and_info.end());
        EXPECT_EQ(end, zm::zcrcw);
        ASSERT_GE(info.size(), 15u);
        EXPECT_EQ(std::string(info.begin(), info.begin() + 15), std::string("fallback.bin\0"
                                                                            "8 ",
                                                                            15));
        Bytes crc = unescape(zfile, at, end);
        Bytes covered = info;
        covered.push_back(zm::zcrcw);
        if (offers_crc32) {
            uint32_t want = reference_crc32(covered);
            EXPECT_EQ(crc.size() >= 4
                          ? uint32_t(crc[0] | crc[1] << 8 | crc[2] << 16 | uint32_t(crc[3]) << 24)
                          : 0,
                      want);
        } else {
            uint16_t want = reference_crc16(covered);
            ASSERT_GE(crc.size(), 2u);
            EXPECT_EQ(uint16_t(crc[0] << 8 | crc[1]), want);
        }
    }
}

// Esc, or Ctrl-X typed five times (not four), cancels a waiting receiver, which sends the
// cancel sequence; five CAN from the line cancel it without an answer; carrier loss ends it.
TEST_F(ZmodemTest, CancelAndCarrierLoss) {
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
        Bytes from_line;
        bool carrier;
        ZmodemResult want;
        bool cancel_sent;
    };
    uint16_t ctrl_x = pc::key_for_ctrl('X');
    std::vector<Case> cases = {
        {"Esc", {pc::key_for_char(27)}, {}, true, ZmodemResult::cancelled, true},
        {"5 Ctrl-X",
         {ctrl_x, ctrl_x, ctrl_x, ctrl_x, ctrl_x},
         {},
         true,
         ZmodemResult::cancelled,
         true},
        {"5 CAN", {}, Bytes(5, can), true, ZmodemResult::remote_cancel, false},
        {"carrier", {}, {}, false, ZmodemResult::carrier_lost, false},
    };
    for (const Case& c : cases) {
        fake_line_reset();
        for (uint16_t key : c.keys)
            pc::bios_key_typed(key);
        fake_line().give(c.from_line);
        if (!c.carrier) fake_line().carrier_until_us = pc::now_us() + 2'000'000;
        uint64_t start = pc::now_us();
        Session receiving;
        EXPECT_EQ(zmodem_receive(receiving, {}), c.want) << c.what;
        if (c.carrier) {
            EXPECT_LT(pc::now_us() - start, 1'000'000u) << c.what;
        }
        EXPECT_EQ(is_cancel_sequence(fake_line().sent), c.cancel_sent) << c.what;
    }
    // Four Ctrl-X and silence: the receiver asks again (ZRINIT) and is not cancelled.
    fake_line_reset();
    type_ctrl_x(4);
    fake_line().carrier_until_us = pc::now_us() + 25'000'000;
    Session receiving;
    EXPECT_EQ(zmodem_receive(receiving, {}), ZmodemResult::carrier_lost);
    EXPECT_GE(std::count(fake_line().sent.begin(), fake_line().sent.end(), uint8_t('*')), 6);
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A sender in the middle of its data: Esc or five Ctrl-X (not four) cancel it with the cancel
// sequence, five CAN from the line end it without one, and so does carrier loss.
TEST_F(ZmodemTest, SenderStopsMidStreamOnCancelAndCarrierLoss) {
    struct Case {
        const char* what;
        int ctrl_x;
        bool esc;
        bool cans;
        bool carrier_drops;
        ZmodemResult want;
        bool cancel_sent;
    };
    const Case cases[] = {
        {"Esc", 0, true, false, false, ZmodemResult::cancelled, true},
        {"5 Ctrl-X", 5, false, false, false, ZmodemResult::cancelled, true},
        {"4 Ctrl-X", 4, false, false, false, ZmodemResult::ok, false},
        {"5 CAN", 0, false, true, false, ZmodemResult::remote_cancel, false},
        {"carrier", 0, false, false, true, ZmodemResult::carrier_lost, false},
    };
    write_file("stream.bin", random_bytes(6000, 21));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_line_reset();
        int message = 0;
        bool data_seen_after_stop = false;
        fake_line().peer = [&](const Bytes& sent) -> Bytes {
            ++message;
            if (message == 1) return hex_header(zm::zrinit, {0, 0, 0, 0x03 | zm::canfc32});
            if (message == 2) return hex_header(zm::zrpos);
            if (message == 4) {
                // Mid-stream: the sender has sent subpackets and looks at the back channel.
                type_ctrl_x(c.ctrl_x);
                if (c.esc) pc::bios_key_typed(pc::key_for_char(27));
                if (c.carrier_drops) fake_line().carrier = false;
                if (c.cans) return Bytes(5, can);
                return {};
            }
            if (message > 5 && c.want != ZmodemResult::ok) data_seen_after_stop = true;
            if (contains(sent, {zm::zpad, zm::zdle, zm::zbin32, zm::zeof}))
                return hex_header(zm::zrinit, {0, 0, 0, 0x03 | zm::canfc32});
            if (contains(sent, {zm::zpad, zm::zpad, zm::zdle, zm::zhex, '0', '8'}))
                return hex_header(zm::zfin); // our ZFIN
            return {};
        };
        Session sending;
        sending.files = {"stream.bin"};
        EXPECT_EQ(zmodem_send(sending, {}), c.want);
        EXPECT_GE(message, 4);
        // It stops at the next subpacket at the latest.
        EXPECT_FALSE(data_seen_after_stop);
        EXPECT_EQ(is_cancel_sequence(fake_line().sent), c.cancel_sent);
    }
}

// The watch fires at the end of "**", ZDLE, "B00" wherever it stands, also after extra '*' or
// a broken start, and not on near misses.
TEST_F(ZmodemTest, StartWatchSpotsTheGreeting) {
    struct Case {
        std::string stream;
        int fires_after; // bytes taken when it fires; -1 never
    } cases[] = {
        {"rz\r**\x18"
         "B00000000000000\r\x8a\x11",
         9},
        {"***\x18"
         "B00",
         7},
        {"**\x18"
         "B0**\x18"
         "B00",
         11},
        {"*\x18"
         "B00",
         -1},
        {"**\x18"
         "B01",
         -1},
        {"**\x18"
         "A00",
         -1},
    };
    for (const Case& c : cases) {
        ZmodemStartWatch watch;
        int fired = -1;
        for (size_t i = 0; i < c.stream.size() && fired < 0; ++i)
            if (watch.take(uint8_t(c.stream[i]))) fired = int(i + 1);
        EXPECT_EQ(fired, c.fires_after) << c.stream;
    }
}

} // namespace

int main(int argc, char** argv) {
    return run_in_scratch_folder(argc, argv, "zmodem_test");
}
