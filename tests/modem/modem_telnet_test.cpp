// Telnet codec: negotiation answers, nothing of it in the data, IAC and CR NUL rules.
#include <gtest/gtest.h>

#include "platform/modem/modem_telnet.h"

using namespace pc;
using namespace pc::telnet;

namespace {
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}
std::vector<uint8_t> decode(TelnetCodec& c, const std::vector<uint8_t>& in) {
    return c.decode(in.data(), in.size());
}
} // namespace

TEST(ModemTelnet, OpensWithBinaryAndSga) {
    TelnetCodec c;
    c.start();
    EXPECT_EQ(c.take_replies(), bytes({iac, will, 0, iac, do_, 0, iac, will, 3, iac, do_, 3}));
    // The peer agrees: no further answers (no loops), both directions binary.
    EXPECT_TRUE(decode(c, bytes({iac, do_, 0, iac, will, 0, iac, do_, 3, iac, will, 3})).empty());
    EXPECT_TRUE(c.take_replies().empty());
    EXPECT_TRUE(c.local_binary());
    EXPECT_TRUE(c.remote_binary());
    // Asked again: already on, no answer.
    decode(c, bytes({iac, do_, 0}));
    EXPECT_TRUE(c.take_replies().empty());
}

TEST(ModemTelnet, AnswersOptions) {
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> reply;
    };
    const Case cases[] = {
        {bytes({iac, do_, 24}), bytes({iac, wont, 24})}, // terminal type: refused
        {bytes({iac, do_, 31}), bytes({iac, wont, 31})}, // window size: refused
        {bytes({iac, will, 1}), bytes({iac, do_, 1})},   // remote echo: accepted
        {bytes({iac, do_, 1}), bytes({iac, wont, 1})},   // local echo: refused
        {bytes({iac, will, 5}), bytes({iac, dont, 5})},  // status: refused
        {bytes({iac, will, 3}), bytes({iac, do_, 3})},
        {bytes({iac, do_, 0}), bytes({iac, will, 0})},
        {bytes({iac, dont, 0}), bytes({})}, // already off
        {bytes({iac, wont, 200}), bytes({})},
    };
    for (const Case& k : cases) {
        TelnetCodec c;
        EXPECT_TRUE(decode(c, k.in).empty());
        EXPECT_EQ(c.take_replies(), k.reply);
    }
    TelnetCodec c;
    decode(c, bytes({iac, do_, 0}));
    c.take_replies();
    decode(c, bytes({iac, dont, 0}));
    EXPECT_EQ(c.take_replies(), bytes({iac, wont, 0}));
    EXPECT_FALSE(c.local_binary());
}

TEST(ModemTelnet, KeepsNegotiationOutOfTheData) {
    TelnetCodec c;
    auto in = bytes({'a', iac, do_, 24,  'b', iac, sb,  24,  1,   iac, iac,
                     7,   iac, se,  'c', iac, 241, iac, 249, iac, iac, 'd'});
    // Split at every position: the codec keeps its state across reads.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
        TelnetCodec k;
        auto a = k.decode(in.data(), cut);
        auto b = k.decode(in.data() + cut, in.size() - cut);
        a.insert(a.end(), b.begin(), b.end());
        EXPECT_EQ(a, bytes({'a', 'b', 'c', 255, 'd'})) << "cut " << cut;
    }
    (void)c;
}

TEST(ModemTelnet, CrNulRules) {
    TelnetCodec c; // nothing agreed: NVT rules
    EXPECT_EQ(decode(c, bytes({'x', '\r', 0, 'y', '\r', '\n', '\r'})),
              bytes({'x', '\r', 'y', '\r', '\n', '\r'}));
    EXPECT_EQ(decode(c, bytes({0, 'z'})), bytes({'z'})); // the NUL of a CR split across reads
    auto out = bytes({'\r', 'a', 255});
    EXPECT_EQ(c.encode(out.data(), out.size()), bytes({'\r', 0, 'a', 255, 255}));

    TelnetCodec b;
    decode(b, bytes({iac, do_, 0, iac, will, 0}));
    EXPECT_EQ(decode(b, bytes({'\r', 0})), bytes({'\r', 0}));
    EXPECT_EQ(b.encode(out.data(), out.size()), bytes({'\r', 'a', 255, 255}));
}

TEST(ModemTelnet, AllByteValuesRoundTripInBinary) {
    TelnetCodec a, b;
    a.start();
    b.start();
    auto ra = a.take_replies(), rb = b.take_replies();
    b.decode(ra.data(), ra.size());
    a.decode(rb.data(), rb.size());
    ASSERT_TRUE(a.local_binary() && a.remote_binary());
    std::vector<uint8_t> all;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v)
            all.push_back(static_cast<uint8_t>(v));
    auto wire = a.encode(all.data(), all.size());
    EXPECT_EQ(b.decode(wire.data(), wire.size()), all);
}

TEST(ModemTelnet, TerminalTypeWhileOneIsGiven) {
    std::string type = "ANSI";
    TelnetCodec c;
    c.terminal_type = [&type](int) { return type; };
    EXPECT_TRUE(decode(c, bytes({iac, do_, 24})).empty());
    EXPECT_EQ(c.take_replies(), bytes({iac, will, 24}));
    // SEND is answered with IS and the name; the subnegotiation never reaches the data.
    auto send = bytes({'a', iac, sb, 24, 1, iac, se, 'b'});
    EXPECT_EQ(decode(c, send), bytes({'a', 'b'}));
    EXPECT_EQ(c.take_replies(), bytes({iac, sb, 24, 0, 'A', 'N', 'S', 'I', iac, se}));
    // The type given now counts; with none, the agreed option answers DUMB.
    type.clear();
    decode(c, send);
    EXPECT_EQ(c.take_replies(), bytes({iac, sb, 24, 0, 'D', 'U', 'M', 'B', iac, se}));
    // An IS from the far end, or a SEND of another option, is not answered.
    decode(c, bytes({iac, sb, 24, 0, 'X', iac, se, iac, sb, 31, 1, iac, se}));
    EXPECT_TRUE(c.take_replies().empty());

    // Each SEND is told how many were answered before: a list of names, as RFC 1091 has it.
    TelnetCodec listed;
    std::vector<int> asked;
    listed.terminal_type = [&asked](int n) {
        asked.push_back(n);
        return std::string(n == 0 ? "A" : "B");
    };
    decode(listed, bytes({iac, do_, 24}));
    listed.take_replies();
    asked.clear();
    for (int i = 0; i < 3; ++i)
        decode(listed, bytes({iac, sb, 24, 1, iac, se}));
    EXPECT_EQ(listed.take_replies(), bytes({iac, sb,  24, 0,   'A', iac, se, iac, sb,  24, 0,
                                            'B', iac, se, iac, sb,  24,  0,  'B', iac, se}));
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));

    TelnetCodec refused; // none given: refused, and a SEND gets nothing
    refused.terminal_type = [](int) { return std::string(); };
    decode(refused, bytes({iac, do_, 24, iac, sb, 24, 1, iac, se}));
    EXPECT_EQ(refused.take_replies(), bytes({iac, wont, 24}));
}
