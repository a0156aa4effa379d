// The family's XMODEM-1K, YMODEM and Kermit engines and their shared pieces (received names, files,
// cancelling, progress) against scripted peers on a fake line, on the virtual clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/keys.h"
#include "platform/start.h"
#include "platform/video.h"
#include "tests/transfer/fake_line.h"
#include "tests/transfer/line_fixture.h"
#include "tests/transfer/test_support.h"
#include "transfer/file_header.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

using namespace ostrel;

namespace fs = std::filesystem;

namespace {

constexpr uint8_t stx = 2;

void clear_folder() {
    for (const auto& entry : fs::directory_iterator("."))
        fs::remove_all(entry.path());
}

std::set<std::string> folder_listing() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

Bytes frame_of(uint8_t number, Bytes data, size_t block, uint8_t pad) {
    data.resize(block, pad);
    Bytes f{block == 1024 ? stx : soh, number, uint8_t(255 - number)};
    f.insert(f.end(), data.begin(), data.end());
    uint16_t c = crc16_xmodem(data.data(), data.size());
    f.push_back(uint8_t(c >> 8));
    f.push_back(uint8_t(c));
    return f;
}

Bytes header_block(const std::string& name, size_t size) {
    Bytes h(name.begin(), name.end());
    h.push_back(0);
    std::string s = std::to_string(size) + " 0 100644";
    h.insert(h.end(), s.begin(), s.end());
    return frame_of(0, h, 128, 0);
}

// A YMODEM (or XMODEM-1K) receiver on the far end: checks every frame, answers as lrzsz's rb
// does (the first EOT of a file with NAK), collects files by name.
struct PeerReceiver {
    bool streaming = false;
    bool batch = true;
    std::map<std::string, Bytes> files;
    std::map<std::string, size_t> sizes;
    std::vector<uint8_t> headers; // the first byte of every data frame (SOH or STX)
    std::string current;
    int expected = -1; // the next block number; -1 before the first
    bool eot_once = false;
    bool ended = false;
    bool bad = false;
    uint8_t start() const { return streaming ? 'G' : crc_request; }

    Bytes operator()(const Bytes& message) {
        Bytes out;
        size_t at = 0;
        if (expected < 0) expected = batch ? 0 : 1;
        while (at < message.size()) {
            uint8_t head = message[at];
            if (head == eot) {
                ++at;
                if (!eot_once) {
                    eot_once = true;
                    out = {nak};
                    continue;
                }
                eot_once = false;
                expected = 0;
                out = batch ? Bytes{ack, start()} : Bytes{ack};
                continue;
            }
            size_t block = head == stx ? 1024 : 128;
            if ((head != soh && head != stx) || message.size() - at < block + 5) {
                bad = true;
                return {};
            }
            Bytes frame(message.begin() + long(at), message.begin() + long(at + block + 5));
            at += block + 5;
            Bytes data(frame.begin() + 3, frame.begin() + 3 + long(block));
            if (frame != frame_of(frame[1], data, block, 0) || frame[1] != uint8_t(expected)) {
                bad = true;
                return {};
            }
            ++expected;
            if (batch && frame[1] == 0 && expected == 1) {
                std::string name(reinterpret_cast<const char*>(data.data()));
                if (name.empty()) {
                    ended = true;
                    return {ack};
                }
                current = name;
                sizes[name] = std::stoul(
                    std::string(reinterpret_cast<const char*>(data.data()) + name.size() + 1));
                files[name];
                out = streaming ? Bytes{start()} : Bytes{ack, start()};
                continue;
            }
            headers.push_back(head);
            files[current].insert(files[current].end(), data.begin(), data.end());
            out = streaming ? Bytes{} : Bytes{ack};
        }
        return out;
    }
};

// A YMODEM sender on the far end: block 0, 1K blocks while more than 896 bytes are left, then
// 128-byte blocks, EOT until acknowledged, an empty block 0 at the end.
struct PeerSender {
    struct File {
        std::string name;
        Bytes data;
    };
    std::vector<File> files;
    bool batch = true;
    bool streaming = false; // YMODEM-g: on G, block 0 unanswered, then all blocks and the EOT
    size_t index = 0;
    enum class Phase { header, header_sent, data, eot, done } phase = Phase::header;
    size_t offset = 0;
    uint8_t number = 1;
    Bytes last;
    int naks = 0;

    Bytes next_data() {
        const Bytes& data = files[index].data;
        if (offset >= data.size()) {
            phase = Phase::eot;
            return {eot};
        }
        size_t left = data.size() - offset;
        size_t block = left > 896 ? 1024 : 128;
        Bytes chunk(data.begin() + long(offset),
                    data.begin() + long(offset + std::min(left, block)));
        offset += chunk.size();
        return frame_of(number++, chunk, block, filler);
    }

    Bytes operator()(const Bytes& message) {
        Bytes out;
        for (uint8_t b : message) {
            if (b == 'G' && streaming) {
                if (phase == Phase::header) {
                    bool more = index < files.size();
                    out = last = more ? header_block(files[index].name, files[index].data.size())
                                      : header_block("", 0);
                    phase = more ? Phase::header_sent : Phase::done;
                } else if (phase == Phase::header_sent) {
                    phase = Phase::data;
                    out.clear();
                    while (phase == Phase::data) {
                        Bytes next = next_data();
                        out.insert(out.end(), next.begin(), next.end());
                    }
                    last = {eot};
                }
                continue;
            }
            if (b == crc_request) {
                if (phase == Phase::header) {
                    if (!batch) {
                        phase = Phase::data;
                        out = last = next_data();
                        continue;
                    }
                    bool more = index < files.size();
                    out = last = more ? header_block(files[index].name, files[index].data.size())
                                      : header_block("", 0);
                    if (!more) phase = Phase::done;
                    phase = more ? Phase::header_sent : Phase::done;
                } else if (phase == Phase::header_sent) {
                    phase = Phase::data;
                    out = last = next_data();
                }
            } else if (b == ack) {
                if (phase == Phase::data) {
                    out = last = next_data();
                } else if (phase == Phase::eot) {
                    ++index;
                    offset = 0;
                    number = 1;
                    phase = Phase::header;
                    out = {};
                }
            } else if (b == nak) {
                ++naks;
                out = last;
            }
        }
        return out;
    }
};

class FamilyTest : public FakeLineTest {
  protected:
    void SetUp() override {
        FakeLineTest::SetUp();
        clear_folder();
    }
    Session session;
};

// ---- Names ----

TEST(ReceivedName, OnlyTheLastComponentWithItsCaseAndNoDots) {
    const std::pair<const char*, const char*> cases[] = {
        {"x", "x"},
        {"../x", "x"},
        {"/etc/x", "x"},
        {"a/b/Name.Txt", "Name.Txt"},
        {"C:\\DOS\\Go.Bat", "Go.Bat"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"dir/..", ""},
        {"dir/", ""},
        {"..\\.", ""},
        {".hidden", ".hidden"},
    };
    for (auto [sent, want] : cases)
        EXPECT_EQ(received_name(sent), want) << sent;
}

TEST_F(FamilyTest, APatternNamesTheMatchingPlainFilesCaseInsensitivelyInOrder) {
    write_file("b.bin", {1});
    write_file("A.BIN", {2});
    write_file("c.txt", {3});
    fs::create_directory("d.bin");
    fs::create_directory("sub");
    write_file("sub/Z.Bin", {4});
    EXPECT_EQ(files_for_name("*.BIN"), (std::vector<std::string>{"A.BIN", "b.bin"}));
    EXPECT_EQ(files_for_name("SUB/*.BIN"), (std::vector<std::string>{"sub/Z.Bin"}));
    EXPECT_EQ(files_for_name("C.TXT"), (std::vector<std::string>{"c.txt"}));
    EXPECT_TRUE(files_for_name("*.NONE").empty());
    EXPECT_TRUE(files_for_name("D.BIN").empty());
}

// ---- Sending ----

TEST_F(FamilyTest, YmodemSendsABatchWithNamesAndSizesAcknowledgedOrStreaming) {
    const std::vector<size_t> sizes = {0, 1, 896, 897, 1024, 1025, 5000};
    std::map<std::string, Bytes> want;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string name = "File" + std::to_string(i) + ".bin";
        want[name] = random_bytes(sizes[i], unsigned(i + 1));
        write_file(name, want[name]);
        session.files.push_back(name);
    }
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "acknowledged");
        fake_line_reset();
        session.errors = 0;
        PeerReceiver peer{streaming};
        fake_line().peer = [&](const Bytes& m) { return peer(m); };
        fake_line().give({peer.start()});
        EXPECT_TRUE(ymodem_send(session));
        EXPECT_FALSE(peer.bad);
        EXPECT_TRUE(peer.ended);
        for (const auto& [name, data] : want) {
            EXPECT_EQ(peer.sizes[name], data.size()) << name;
            Bytes got = peer.files[name];
            ASSERT_GE(got.size(), data.size()) << name;
            EXPECT_EQ(Bytes(got.begin(), got.begin() + long(data.size())), data) << name;
            EXPECT_LT(got.size() - data.size(), 128u) << name; // short blocks for a short tail
        }
    }
}

TEST_F(FamilyTest, Xmodem1kUsesLongBlocksWhileMoreThan896BytesAreLeft) {
    struct Case {
        size_t size;
        std::vector<uint8_t> headers;
    };
    const Case cases[] = {
        {100, {soh}},       {896, Bytes(7, soh)},          {897, {stx}},
        {1025, {stx, soh}}, {2048 + 900, {stx, stx, stx}},
    };
    for (const Case& c : cases) {
        fake_line_reset();
        Bytes data = random_bytes(c.size, unsigned(c.size));
        write_file("one.bin", data);
        session.files = {"one.bin"};
        PeerReceiver peer{false, false};
        fake_line().peer = [&](const Bytes& m) { return peer(m); };
        fake_line().give({crc_request});
        EXPECT_TRUE(xmodem_1k_send(session)) << c.size;
        EXPECT_EQ(peer.headers, c.headers) << c.size;
        Bytes got = peer.files[""];
        ASSERT_GE(got.size(), data.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + long(data.size())), data);
        EXPECT_TRUE(std::all_of(got.begin() + long(data.size()), got.end(),
                                [](uint8_t b) { return b == filler; }));
    }
}

TEST_F(FamilyTest, SenderResendsARejectedBlockAndFallsBackToShortBlocks) {
    Bytes data = random_bytes(8000, 3);
    write_file("one.bin", data);
    session.files = {"one.bin"};
    PeerReceiver peer{false, false};
    int long_frames = 0;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        // The second and third 1K frames are refused three times each: then short blocks.
        if (!m.empty() && m[0] == stx && (++long_frames >= 2 && long_frames <= 4)) return {nak};
        return peer(m);
    };
    fake_line().give({crc_request});
    EXPECT_TRUE(xmodem_1k_send(session));
    EXPECT_FALSE(peer.bad);
    EXPECT_EQ(session.errors, 3u);
    EXPECT_EQ(Bytes(peer.files[""].begin(), peer.files[""].begin() + 8000), data);
    // After the third failure of block 2, sixteen short blocks, then long ones again.
    ASSERT_GE(peer.headers.size(), 18u);
    EXPECT_EQ(peer.headers[0], stx);
    for (size_t i = 1; i <= 16; ++i)
        EXPECT_EQ(peer.headers[i], soh) << i;
    EXPECT_EQ(peer.headers[17], stx);
}

// ---- Receiving ----

TEST_F(FamilyTest, YmodemReceivesOnlyTheLastNameComponentCutToItsSize) {
    // In a folder of the test's own, so that "../x" would land where the test can see it.
    fs::create_directory("here");
    ASSERT_EQ(chdir("here"), 0);
    PeerSender peer;
    peer.files = {{"../x", random_bytes(1000, 4)},
                  {"/etc/Y.Txt", random_bytes(3000, 5)},
                  {"C:\\dir\\Empty", {}}};
    fake_line().peer = [&](const Bytes& m) { return peer(m); };
    EXPECT_TRUE(ymodem_receive(session));
    EXPECT_EQ(folder_listing(), (std::set<std::string>{"x", "Y.Txt", "Empty"}));
    EXPECT_EQ(read_file("x"), peer.files[0].data);
    EXPECT_EQ(read_file("Y.Txt"), peer.files[1].data);
    EXPECT_EQ(read_file("Empty"), Bytes{});
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(folder_listing(), (std::set<std::string>{"here"}));
}

TEST_F(FamilyTest, YmodemRefusesEmptyDotNamesAndKeepsTheFilesBefore) {
    for (const char* name : {"..", ".", "dir/", "a/.."}) {
        SCOPED_TRACE(name);
        fake_line_reset();
        clear_folder();
        PeerSender peer;
        peer.files = {{"first.bin", random_bytes(300, 6)}, {name, random_bytes(300, 7)}};
        fake_line().peer = [&](const Bytes& m) { return peer(m); };
        EXPECT_FALSE(ymodem_receive(session));
        EXPECT_TRUE(is_cancel_sequence(fake_line().sent));
        EXPECT_EQ(folder_listing(), (std::set<std::string>{"first.bin"}));
    }
}

TEST_F(FamilyTest, AnExistingFileIsReplacedOnlyAfterYes) {
    for (char answer : {'n', 'y'}) {
        SCOPED_TRACE(answer);
        fake_line_reset();
        write_file("keep.bin", {1, 2, 3});
        PeerSender peer;
        peer.files = {{"keep.bin", random_bytes(500, 8)}};
        bool asked = false;
        fake_line().peer = [&](const Bytes& m) {
            Bytes out = peer(m);
            if (!asked && peer.phase == PeerSender::Phase::header_sent) {
                asked = true;
                pc::bios_key_typed(uint8_t(answer));
            }
            return out;
        };
        bool ok = ymodem_receive(session);
        EXPECT_EQ(ok, answer == 'y');
        EXPECT_EQ(read_file("keep.bin"), answer == 'y' ? peer.files[0].data : (Bytes{1, 2, 3}));
        EXPECT_EQ(folder_listing(), (std::set<std::string>{"keep.bin"}));
    }
}

TEST_F(FamilyTest, AFailedReceiveLeavesNoPartialOrTemporaryFile) {
    PeerSender peer;
    peer.files = {{"whole.bin", random_bytes(2000, 9)}, {"cut.bin", random_bytes(9000, 10)}};
    int blocks = 0;
    fake_line().peer = [&](const Bytes& m) {
        Bytes out = peer(m);
        if (peer.index == 1 && peer.phase == PeerSender::Phase::data && ++blocks == 4)
            fake_line().carrier = false;
        return out;
    };
    EXPECT_FALSE(ymodem_receive(session));
    EXPECT_EQ(folder_listing(), (std::set<std::string>{"whole.bin"}));
    EXPECT_EQ(read_file("whole.bin"), peer.files[0].data);
}

TEST_F(FamilyTest, ReceiverRejectsBadFramesAndWritesARepeatOnce) {
    PeerSender peer;
    Bytes data = random_bytes(4000, 11);
    peer.files = {{"noisy.bin", data}};
    int messages = 0;
    fake_line().peer = [&](const Bytes& m) {
        if (++messages == 5) return peer.last; // the ACK of block 2 is lost: block 2 again
        Bytes out = peer(m);
        if (messages == 3) {
            Bytes bad = out;
            bad[50] ^= 0x40; // a wrong CRC: NAK, then the frame again
            return bad;
        }
        return out;
    };
    EXPECT_TRUE(ymodem_receive(session));
    EXPECT_EQ(read_file("noisy.bin"), data);
    EXPECT_GE(peer.naks, 2); // the bad frame and the first EOT
}

// With PC_YMODEM_G=on the receiver asks with G and answers no data block; a bad block ends
// the transfer at once (the sender sends nothing again), with the cancel sequence and no file.
TEST_F(FamilyTest, YmodemGReceiverStreamsAndStopsAtTheFirstBadBlock) {
    setenv("PC_YMODEM_G", "on", 1);
    for (bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "a bad block" : "clean");
        fake_line_reset();
        clear_folder();
        PeerSender peer;
        peer.streaming = true;
        peer.files = {{"One.bin", random_bytes(5000, 16)}, {"Two.bin", random_bytes(1, 17)}};
        bool hit = false;
        fake_line().peer = [&](const Bytes& m) {
            Bytes out = peer(m);
            if (corrupt && !hit && out.size() > 3000) {
                hit = true;
                out[2500] ^= 1; // in the third block
            }
            return out;
        };
        bool ok = ymodem_receive(session);
        EXPECT_EQ(ok, !corrupt);
        const Bytes& sent = fake_line().sent;
        if (corrupt) {
            EXPECT_TRUE(is_cancel_sequence(sent));
            EXPECT_EQ(std::count(sent.begin(), sent.end(), nak), 0);
            EXPECT_EQ(folder_listing(), std::set<std::string>{});
        } else {
            EXPECT_EQ(read_file("One.bin"), peer.files[0].data);
            EXPECT_EQ(read_file("Two.bin"), peer.files[1].data);
            // G for each block 0 and each file's data and for the end; ACK only for the block
            // 0s and the EOTs (each first EOT gets a NAK).
            EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t('G')), 5);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), crc_request), 0);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), ack), 5);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), nak), 2);
        }
    }
    unsetenv("PC_YMODEM_G");
}

TEST_F(FamilyTest, Xmodem1kReceivesBothBlockSizesIntoTheTypedName) {
    PeerSender peer;
    Bytes data = random_bytes(2500, 12);
    peer.batch = false;
    peer.files = {{"", data}};
    session.typed_name = "TYPED.BIN";
    fake_line().peer = [&](const Bytes& m) { return peer(m); };
    EXPECT_TRUE(xmodem_1k_receive(session));
    Bytes want = data;
    want.resize(2048 + 4 * 128, filler); // two 1K blocks, then four short ones
    EXPECT_EQ(read_file("TYPED.BIN"), want);
}

// The name and size of a batch file's header, both ways of writing the size: digits right after
// the NUL (YMODEM), or as scanf reads them (ZMODEM); no NUL, no digits, signs, blanks, a size
// too large and a NUL inside the numbers.
TEST(FileHeader, NameAndSizeOfEveryShape) {
    struct Case {
        std::string data;
        SizeText text;
        const char* name;
        bool name_ended;
        std::optional<uint64_t> size;
    };
    using std::nullopt;
    using namespace std::string_literals;
    const SizeText digits = SizeText::digits, scanned = SizeText::scanned;
    const Case cases[] = {
        {"Go.Bat\0"s + "1234 14515 100644", digits, "Go.Bat", true, 1234},
        {"Go.Bat\0"s + "1234 14515 100644 0 1 1234\0"s, scanned, "Go.Bat", true, 1234},
        {"no end", digits, "no end", false, nullopt},
        {"no end", scanned, "no end", false, nullopt},
        {"a\0"s, digits, "a", true, nullopt},
        {"a\0"s, scanned, "a", true, nullopt},
        {"\0"s + "5", digits, "", true, 5},
        {"a\0"s + "12x3", digits, "a", true, 12},
        {"a\0"s + "12\0"s + "34", scanned, "a", true, 12},
        {"a\0"s + " \t12", digits, "a", true, nullopt},
        {"a\0"s + " \t12", scanned, "a", true, 12},
        {"a\0"s + "+12", digits, "a", true, nullopt},
        {"a\0"s + "+12", scanned, "a", true, 12},
        {"a\0"s + "-12", scanned, "a", true, nullopt},
        {"a\0"s + "-0", scanned, "a", true, 0},
        {"a\0"s + "- 1", scanned, "a", true, nullopt},
        {"a\0"s + "0", scanned, "a", true, 0},
        {"a\0"s + "18446744073709551615", digits, "a", true, UINT64_MAX},
        {"a\0"s + "18446744073709551616", digits, "a", true, UINT64_MAX},
        {"a\0"s + "99999999999999999999999", scanned, "a", true, UINT64_MAX},
    };
    for (const Case& c : cases) {
        FileHeader h = parse_file_header(reinterpret_cast<const uint8_t*>(c.data.data()),
                                         c.data.size(), c.text);
        SCOPED_TRACE(testing::Message() << c.name << " " << int(c.text) << " " << c.data.size());
        EXPECT_EQ(h.name, c.name);
        EXPECT_EQ(h.name_ended, c.name_ended);
        EXPECT_EQ(h.size, c.size);
    }
}

// ---- Cancelling, carrier, progress ----

// Esc or five Ctrl-X in a row (not four) cancel XMODEM-1K and YMODEM both ways, with the
// cancel sequence to the far end; carrier loss ends them without it. A receive that ends so
// leaves no file.
TEST_F(FamilyTest, CancelAndCarrierLossEndBothProtocolsBothWays) {
    enum class Stop { esc, five_ctrl_x, four_ctrl_x, carrier };
    struct Case {
        bool batch; // YMODEM, else XMODEM-1K
        bool upload;
        Stop stop;
    };
    std::vector<Case> cases;
    for (bool batch : {false, true})
        for (bool upload : {false, true})
            for (Stop stop : {Stop::esc, Stop::five_ctrl_x, Stop::four_ctrl_x, Stop::carrier})
                cases.push_back({batch, upload, stop});
    Bytes data = random_bytes(6000, 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.batch ? "YMODEM " : "1K ")
                                        << (c.upload ? "send " : "receive ") << int(c.stop));
        fake_line_reset();
        clear_folder();
        write_file("src.bin", data);
        Session s;
        s.files = {"src.bin"};
        s.typed_name = "DST.BIN";
        PeerReceiver receiver{false, c.batch};
        PeerSender sender;
        sender.batch = c.batch;
        sender.files = {{"DST.BIN", data}};
        int messages = 0;
        fake_line().peer = [&](const Bytes& m) {
            if (++messages == 4) {
                if (c.stop == Stop::esc) pc::bios_key_typed(27);
                if (c.stop == Stop::five_ctrl_x) type_ctrl_x(5);
                if (c.stop == Stop::four_ctrl_x) type_ctrl_x(4);
                if (c.stop == Stop::carrier) fake_line().carrier = false;
            }
            return c.upload ? receiver(m) : sender(m);
        };
        if (c.upload) fake_line().give({crc_request});
        bool ok = c.upload ? (c.batch ? ymodem_send(s) : xmodem_1k_send(s))
                           : (c.batch ? ymodem_receive(s) : xmodem_1k_receive(s));
        bool ends = c.stop != Stop::four_ctrl_x;
        bool cancelled = c.stop == Stop::esc || c.stop == Stop::five_ctrl_x;
        EXPECT_EQ(ok, !ends);
        EXPECT_EQ(s.cancelled, cancelled);
        EXPECT_EQ(is_cancel_sequence(fake_line().sent), cancelled);
        if (!c.upload) {
            std::set<std::string> want = {"src.bin"};
            if (!ends) want.insert("DST.BIN");
            EXPECT_EQ(folder_listing(), want);
        }
    }
}

TEST_F(FamilyTest, ProgressShowsNameBytesRateErrorsAndTimeLeft) {
    Bytes data = random_bytes(20000, 15);
    write_file("Prog.bin", data);
    session.files = {"Prog.bin"};
    PeerReceiver receiver;
    std::vector<std::string> seen;
    fake_line().peer = [&](const Bytes& m) {
        Bytes out = receiver(m);
        if (receiver.files["Prog.bin"].size() == 10240 && seen.empty())
            for (int row = 10; row <= 13; ++row)
                seen.push_back(screen_text(25, row, 36));
        // A 1K block at 9600 bps: about 1.07 s on the line.
        pc::delay_ms(1070);
        return out;
    };
    fake_line().give({crc_request});
    EXPECT_TRUE(ymodem_send(session));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].substr(0, 14), "File: Prog.bin");
    EXPECT_EQ(seen[1].substr(0, 21), "Bytes: 9216 of 20000 ");
    EXPECT_EQ(seen[2].substr(0, 25), "Rate: 957 B/s  Errors: 0 ");
    EXPECT_EQ(seen[3].substr(0, 16), "Time left: 0:12 ");
}

// ---- Kermit: cancelling and carrier loss ----

// A Kermit packet with the 6-bit checksum (what both sides use after an S with no check type).
Bytes kermit_packet(char type, int seq, const std::string& data) {
    std::string body{char(32 + 3 + data.size()), char(32 + seq), type};
    body += data;
    unsigned sum = 0;
    for (char c : body)
        sum += uint8_t(c);
    body += char(32 + ((sum + ((sum & 0xC0) >> 6)) & 63));
    Bytes out{soh};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back('\r');
    return out;
}

// The type and sequence number of every packet in bytes.
std::vector<std::pair<char, int>> kermit_packets(const Bytes& bytes) {
    std::vector<std::pair<char, int>> found;
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == soh) found.emplace_back(char(bytes[i + 3]), (bytes[i + 2] - 32) & 63);
    return found;
}

bool sent_kermit_error(const Bytes& sent) {
    for (auto [type, seq] : kermit_packets(sent))
        if (type == 'E') return true;
    return false;
}

// Send-Init parameters of a peer: no long packets, no repeat counts, the 6-bit checksum; with
// windowed, a window of eight packets and attribute packets.
std::string kermit_peer_parameters(bool windowed) {
    return windowed ? "~* @-#N1 ,(" : "~* @-#N1";
}

// A Kermit sender on the far end: S, F dst.bin, forty data packets, Z, B, each when the
// previous one was acknowledged.
struct KermitPeerSender {
    std::vector<Bytes> script;
    explicit KermitPeerSender(bool windowed = false, const std::string& name = "dst.bin") {
        script.push_back(kermit_packet('S', 0, kermit_peer_parameters(windowed)));
        script.push_back(kermit_packet('F', 1, name));
        for (int i = 0; i < 40; ++i)
            script.push_back(kermit_packet('D', (2 + i) & 63, std::string(60, char('a' + i % 26))));
        script.push_back(kermit_packet('Z', 42, ""));
        script.push_back(kermit_packet('B', 43, ""));
    }
    Bytes operator()(const Bytes& message) {
        Bytes out;
        for (auto [type, seq] : kermit_packets(message))
            if (type == 'Y' && size_t(seq + 1) < script.size()) out = script[size_t(seq + 1)];
        return out;
    }
};

// A Kermit receiver on the far end: acknowledges every packet (the S with its parameters).
Bytes kermit_peer_receiver(const Bytes& message, bool windowed = false) {
    Bytes out;
    for (auto [type, seq] : kermit_packets(message))
        if (type != 'E')
            out = kermit_packet('Y', seq, type == 'S' ? kermit_peer_parameters(windowed) : "");
    return out;
}

// ---- Kermit: sliding windows and attribute packets ----

struct KermitPacket {
    char type;
    int seq;
    std::string data;
};

// The packets in bytes (short packets with the 6-bit checksum, as both sides use here).
std::vector<KermitPacket> kermit_parse(const Bytes& bytes) {
    std::vector<KermitPacket> found;
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] != soh) continue;
        size_t len = size_t(bytes[i + 1] - 32);
        if (len < 3 || i + 2 + len > bytes.size()) continue;
        found.push_back(
            {char(bytes[i + 3]), (bytes[i + 2] - 32) & 63,
             std::string(bytes.begin() + long(i + 4), bytes.begin() + long(i + 1 + len))});
    }
    return found;
}

// The time of a local date and time, as a file's modification time has it.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

time_t mtime_of(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_mtime : time_t(-1);
}

void set_local_mtime(const std::string& name, int year, int month, int day, int hour, int minute,
                     int second) {
    timespec times[2] = {{0, UTIME_OMIT}, {local_time(year, month, day, hour, minute, second), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

// A receiver on the far end with a window of eight packets that answers data packets only when
// the sender's window is full (or the file is complete), in order, so a sender that keeps fewer
// in flight stalls. The first copy of one packet is refused with a NAK, and the answer to
// another is lost.
struct KermitWindowReceiver {
    static constexpr int window = 8;
    int nak_seq, lost_seq;
    std::map<int, std::string> data; // by sequence number
    std::map<int, int> sends;        // copies of each data packet
    std::vector<int> held;           // taken, answer not yet sent
    std::vector<int> naks;           // refused, answer not yet sent
    std::set<int> answered;          // with Y
    int first = -1;                  // the first data packet
    int base = -1;                   // the oldest data packet not answered with Y
    int most_in_flight = 0;
    size_t size = 0, got = 0;
    std::string attributes;
    Bytes operator()(const Bytes& message) {
        Bytes out;
        auto answer = [&](char type, int seq, const std::string& d = "") {
            Bytes p = kermit_packet(type, seq, d);
            out.insert(out.end(), p.begin(), p.end());
        };
        for (const KermitPacket& p : kermit_parse(message)) {
            if (p.type == 'S') {
                answer('Y', p.seq, kermit_peer_parameters(true));
            } else if (p.type == 'A') {
                attributes = p.data;
                size_t at = p.data.find("1$"); // the exact size, four digits here
                if (at != std::string::npos) size = std::stoul(p.data.substr(at + 2, 4));
                answer('Y', p.seq);
            } else if (p.type != 'D') {
                answer('Y', p.seq);
            } else {
                if (base < 0) base = first = p.seq;
                most_in_flight = std::max(most_in_flight, p.seq - base + 1);
                bool first_copy = ++sends[p.seq] == 1;
                if (first_copy && p.seq == nak_seq) {
                    naks.push_back(p.seq);
                } else {
                    if (!data.count(p.seq)) got += p.data.size();
                    data.emplace(p.seq, p.data);
                    if (!first_copy || p.seq != lost_seq) held.push_back(p.seq);
                }
                if (p.seq - base + 1 < window && got < size) continue;
                held.insert(held.end(), naks.begin(), naks.end());
                std::sort(held.begin(), held.end());
                for (int seq : held) {
                    bool nak = std::find(naks.begin(), naks.end(), seq) != naks.end();
                    answer(nak ? 'N' : 'Y', seq);
                    if (!nak) answered.insert(seq);
                }
                held.clear();
                naks.clear();
                base = p.seq + 1;
                for (int seq = first; seq <= p.seq; ++seq)
                    if (!answered.count(seq)) {
                        base = seq;
                        break;
                    }
            }
        }
        return out;
    }
};

TEST_F(FamilyTest, KermitSendKeepsTheWindowFullAndSendsAgainOnlyWhatWasLost) {
    // Letters only: every byte goes as itself.
    Bytes file(1600);
    std::mt19937 rng(5);
    for (uint8_t& b : file)
        b = uint8_t('A' + rng() % 26);
    write_file("src.bin", file);
    set_local_mtime("src.bin", 2001, 2, 3, 4, 5, 6);
    // S 0, F 1, A 2, data from 3: the fifth data packet is refused once, the answer to the
    // seventh is lost.
    KermitWindowReceiver peer{7, 9};
    fake_line().peer = [&](const Bytes& m) { return peer(m); };
    session.files = {"src.bin"};
    ASSERT_TRUE(kermit_send(session));
    std::string got;
    for (auto& [seq, d] : peer.data)
        got += d;
    EXPECT_EQ(got, std::string(file.begin(), file.end()));
    EXPECT_EQ(peer.most_in_flight, KermitWindowReceiver::window);
    for (auto [seq, n] : peer.sends)
        EXPECT_EQ(n, seq == 7 || seq == 9 ? 2 : 1) << "data packet " << seq;
    EXPECT_EQ(peer.attributes, "\"\"B8!!21$1600#120010203 04:05:06");
    EXPECT_EQ(session.bytes_done, file.size());
    EXPECT_EQ(session.errors, 2u);
}

TEST_F(FamilyTest, KermitReceiveHoldsPacketsAheadOfAGapAndKeepsTheAnnouncedSize) {
    // A windowed sender on the far end sends its eight data packets at once but the third,
    // which goes when asked for. The A packet announces the size: a file that comes out at
    // another size is not kept.
    std::string file;
    for (int i = 0; i < 8 * 60; ++i)
        file += char('a' + i % 26);
    for (size_t announced : {file.size(), file.size() - 1, file.size() + 1}) {
        SCOPED_TRACE(announced);
        SetUp();
        std::map<std::pair<char, int>, int> answers; // (type, seq): how many
        bool z_sent = false;
        fake_line().peer = [&](const Bytes& m) {
            Bytes out;
            auto send = [&](char type, int seq, const std::string& d) {
                Bytes p = kermit_packet(type, seq, d);
                out.insert(out.end(), p.begin(), p.end());
            };
            auto data = [&](int seq) { send('D', seq, file.substr(size_t(seq - 3) * 60, 60)); };
            for (const KermitPacket& p : kermit_parse(m)) {
                ++answers[{p.type, p.seq}];
                if (p.type == 'Y' && p.seq == 0) send('F', 1, "dst.bin");
                if (p.type == 'Y' && p.seq == 1) {
                    std::string size = std::to_string(announced);
                    send('A', 2, "1" + std::string(1, char(32 + size.size())) + size);
                }
                if (p.type == 'Y' && p.seq == 2)
                    for (int seq = 3; seq <= 10; ++seq)
                        if (seq != 5) data(seq);
                if (p.type == 'N' && p.seq == 5) data(5);
                bool all = true;
                for (int seq = 3; seq <= 10; ++seq)
                    all = all && answers.count({'Y', seq});
                if (all && !z_sent) {
                    z_sent = true;
                    send('Z', 11, "");
                }
                if (p.type == 'Y' && p.seq == 11) send('B', 12, "");
            }
            return out;
        };
        fake_line().give(kermit_packet('S', 0, kermit_peer_parameters(true)));
        bool ok = announced == file.size();
        EXPECT_EQ(kermit_receive(session), ok);
        EXPECT_EQ(session.bytes_total, announced);
        for (int seq = 3; seq <= 10; ++seq)
            EXPECT_EQ(answers[std::pair('Y', seq)], 1) << seq;
        EXPECT_EQ(answers[std::pair('N', 5)], 1);
        int naks = 0;
        for (auto& [key, n] : answers)
            if (key.first == 'N') naks += n;
        EXPECT_EQ(naks, 1);
        EXPECT_EQ(sent_kermit_error(fake_line().sent), !ok);
        std::set<std::string> want;
        if (ok) want.insert("dst.bin");
        EXPECT_EQ(folder_listing(), want);
        if (ok) {
            Bytes got = read_file("dst.bin");
            EXPECT_EQ(std::string(got.begin(), got.end()), file);
        }
    }
}

// A Kermit sender on the far end with a batch of files, one packet at a time, that does what
// the receiver's answers ask: a file declined at its A packet (N) or in the answer to a data
// packet (X) ends with a Z with D, and the next one follows.
struct KermitBatchSender {
    struct File {
        std::string name;
        std::string data;
        std::string attributes; // the A packet's data; none is sent when empty
        std::string a_answer;   // what the receiver answered to it
        int data_sent = 0;      // data packets sent
        bool stopped = false;   // a data packet was answered with X
    };
    std::vector<File> files;
    bool windowed = true; // the receiver is offered a window and A packets
    size_t index = 0;
    size_t at = 0; // in the file's data
    char last = 0; // the type of the last packet sent
    int seq = 0;
    Bytes start() {
        last = 'S';
        return kermit_packet('S', 0, kermit_peer_parameters(windowed));
    }
    Bytes operator()(const Bytes& message) {
        for (const KermitPacket& p : kermit_parse(message)) {
            if (p.type != 'Y' || p.seq != seq) continue;
            seq = (seq + 1) & 63;
            File* f = index < files.size() ? &files[index] : nullptr;
            auto send = [&](char type, const std::string& d) {
                last = type;
                return kermit_packet(type, seq, d);
            };
            auto next_data = [&]() {
                if (at >= f->data.size()) return send('Z', "");
                ++f->data_sent;
                std::string d = f->data.substr(at, 60);
                at += d.size();
                return send('D', d);
            };
            switch (last) {
            case 'S':
                return send('F', f->name);
            case 'F':
                at = 0;
                if (windowed && !f->attributes.empty()) return send('A', f->attributes);
                return next_data();
            case 'A':
                f->a_answer = p.data;
                return p.data.starts_with("N") ? send('Z', "D") : next_data();
            case 'D':
                if (p.data == "X") {
                    f->stopped = true;
                    return send('Z', "D");
                }
                return next_data();
            case 'Z':
                ++index;
                return index < files.size() ? send('F', files[index].name) : send('B', "");
            default:
                return {};
            }
        }
        return {};
    }
};

std::string kermit_attribute(char tag, const std::string& value) {
    return std::string{tag, char(32 + value.size())} + value;
}

TEST_F(FamilyTest, KermitReceiveDeclinesAFileBeforeItsDataAndTakesTheNext) {
    // keep.bin, then next.bin. A file that exists here and is not to be replaced, or whose
    // name is not one to write, is declined with N? at its A packet (without A packets, with X
    // in the answer to its first data packet); one larger than the disk has room for with N
    // and the size's tag. The sender
    // then skips its data, the next file still comes, and the transfer reads as a failure.
    const std::string huge = "999999999999999999";
    struct Case {
        const char* what;
        std::string name; // the first file's
        bool exists;
        char answer; // to the overwrite question; 0 when none is asked
        bool windowed;
        std::string attributes;
        std::string a_answer;
        bool taken;
    };
    const std::string size = kermit_attribute('1', "300");
    const Case cases[] = {
        {"exists, N", "keep.bin", true, 'n', true, size, "N?", false},
        {"exists, Y", "keep.bin", true, 'y', true, size, "", true},
        {"exists, N, no A packets", "keep.bin", true, 'n', false, "", "", false},
        {"a name not to write", "..", false, 0, true, size, "N?", false},
        {"a name not to write, no A packets", "..", false, 0, false, "", "", false},
        {"too big in bytes", "keep.bin", false, 0, true, kermit_attribute('1', huge), "N1", false},
        {"too big in K", "keep.bin", false, 0, true, kermit_attribute('!', huge), "N!", false},
        // 2^64 / 1024 K: the size in bytes would wrap around to 0.
        {"too big in K to count", "keep.bin", false, 0, true,
         kermit_attribute('!', "18014398509481984"), "N!", false},
        {"too big to count", "keep.bin", false, 0, true,
         kermit_attribute('1', "99999999999999999999999"), "N1", false},
        {"too big in K, fits in bytes", "keep.bin", false, 0, true,
         kermit_attribute('!', huge) + size, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Bytes old{1, 2, 3};
        if (c.exists) write_file("keep.bin", old);
        KermitBatchSender peer;
        peer.windowed = c.windowed;
        peer.files = {{c.name, std::string(300, 'k'), c.attributes},
                      {"next.bin", std::string(200, 'n'), kermit_attribute('1', "200")}};
        fake_line().peer = [&](const Bytes& m) {
            Bytes out = peer(m);
            if (c.answer && peer.last == 'F' && peer.index == 0)
                pc::bios_key_typed(uint8_t(c.answer));
            return out;
        };
        fake_line().give(peer.start());
        EXPECT_EQ(kermit_receive(session), c.taken);
        EXPECT_EQ(peer.index, 2u); // both files went, and the B
        EXPECT_EQ(peer.last, 'B');
        EXPECT_FALSE(sent_kermit_error(fake_line().sent));
        const auto& keep = peer.files[0];
        EXPECT_EQ(keep.a_answer, c.a_answer);
        EXPECT_EQ(keep.data_sent, c.taken ? 5 : c.windowed ? 0 : 1);
        EXPECT_EQ(keep.stopped, !c.taken && !c.windowed);
        std::set<std::string> want{"next.bin"};
        if (c.exists || c.taken) want.insert("keep.bin");
        EXPECT_EQ(folder_listing(), want); // no temporary file stays
        Bytes kept = read_file("keep.bin");
        if (c.taken) {
            EXPECT_EQ(std::string(kept.begin(), kept.end()), keep.data);
        } else if (c.exists) {
            EXPECT_EQ(kept, old);
        }
        Bytes next = read_file("next.bin");
        EXPECT_EQ(std::string(next.begin(), next.end()), peer.files[1].data);
    }
}

TEST_F(FamilyTest, KermitReceiveGivesTheFileTheSentDateWhenItIsOne) {
    const time_t sent = local_time(2001, 2, 3, 4, 5, 6);
    struct Case {
        std::string date;
        time_t want; // -1: the file keeps the time it was written
    };
    const Case cases[] = {
        {"20010203 04:05:06", sent},
        {"20010203 04:05", sent - 6},
        {"20010203", local_time(2001, 2, 3, 0, 0, 0)},
        {"010203 04:05:06", sent},
        {"690203 04:05:06", local_time(1969, 2, 3, 4, 5, 6)},
        {"19991231 23:59:59", local_time(1999, 12, 31, 23, 59, 59)},
        {"20010230 04:05:06", -1}, // the 30th of February
        {"20011303 04:05:06", -1},
        {"20010203 24:05:06", -1},
        {"20010203 04:60:06", -1},
        {"20010203 04:05:6", -1},
        {"20010203 04-05-06", -1},
        {"2001023 04:05:06", -1},
        {"20010203 ", -1},
        {"2001x203 04:05:06", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        SetUp();
        time_t before = std::time(nullptr);
        KermitBatchSender peer;
        peer.files = {{"dated.bin", std::string(100, 'd'),
                       kermit_attribute('1', "100") + kermit_attribute('#', c.date)}};
        fake_line().peer = [&](const Bytes& m) { return peer(m); };
        fake_line().give(peer.start());
        ASSERT_TRUE(kermit_receive(session));
        EXPECT_EQ(read_file("dated.bin").size(), 100u);
        if (c.want != -1) {
            EXPECT_EQ(mtime_of("dated.bin"), c.want);
        } else {
            EXPECT_GE(mtime_of("dated.bin"), before - 60); // the time it was written
        }
    }
}

TEST_F(FamilyTest, KermitSendSkipsADeclinedFileAndSendsTheNext) {
    // The receiver declines a.bin at its A packet (N?), or without A packets in the answer to
    // its first data packet (X): no more data of it go, a Z with D ends it and b.bin goes whole;
    // the transfer reads as a failure.
    for (bool attributes : {true, false}) {
        SCOPED_TRACE(attributes);
        SetUp();
        write_file("a.bin", Bytes(700, 'a'));
        write_file("b.bin", Bytes(300, 'b'));
        std::map<std::string, int> data_packets; // by file
        std::string current;
        std::vector<std::string> z_data;
        fake_line().peer = [&](const Bytes& m) {
            Bytes out;
            for (const KermitPacket& p : kermit_parse(m)) {
                std::string answer;
                if (p.type == 'S') answer = kermit_peer_parameters(attributes);
                if (p.type == 'F') current = p.data;
                if (p.type == 'A' && current == "a.bin") answer = "N?";
                if (p.type == 'D' && ++data_packets[current] && current == "a.bin") answer = "X";
                if (p.type == 'Z') z_data.push_back(p.data);
                Bytes y = kermit_packet('Y', p.seq, answer);
                out.insert(out.end(), y.begin(), y.end());
            }
            return out;
        };
        Session s;
        s.files = {"a.bin", "b.bin"};
        EXPECT_FALSE(kermit_send(s));
        EXPECT_EQ(data_packets["a.bin"], attributes ? 0 : 1);
        EXPECT_EQ(data_packets["b.bin"], 4); // 300 bytes, at most 91 to a packet
        EXPECT_EQ(z_data, (std::vector<std::string>{"D", ""}));
        EXPECT_FALSE(sent_kermit_error(fake_line().sent));
    }
}

TEST_F(FamilyTest, KermitReceiveWritesOnlyTheLastComponentOfTheSentName) {
    for (auto [sent, kept] : {std::pair<std::string, std::string>{"../x", "x"},
                              {"/etc/x", "x"},
                              {"/etc/Mixed.Case", "Mixed.Case"},
                              {"..\\DOS\\Name.TXT", "Name.TXT"}}) {
        SCOPED_TRACE(sent);
        SetUp();
        KermitPeerSender sender(true, sent);
        fake_line().peer = sender;
        fake_line().give(sender.script[0]);
        EXPECT_TRUE(kermit_receive(session));
        EXPECT_EQ(folder_listing(), std::set<std::string>{kept});
        EXPECT_EQ(read_file(kept).size(), 40u * 60);
    }
}

TEST_F(FamilyTest, KermitFiveCtrlXOrEscSendAnErrorPacketBothWays) {
    struct Case {
        bool upload;
        int ctrl_x;
        bool esc;
        bool cancelled;
    };
    const Case cases[] = {{true, 5, false, true},  {false, 5, false, true},
                          {true, 0, true, true},   {false, 0, true, true},
                          {true, 4, false, false}, {false, 4, false, false}};
    Bytes data = random_bytes(3000, 16);
    for (bool windowed : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.upload << " " << c.ctrl_x << " " << c.esc << " " << windowed);
            SetUp();
            write_file("src.bin", data);
            Session s;
            s.files = {"src.bin"};
            KermitPeerSender sender(windowed);
            int messages = 0;
            fake_line().peer = [&](const Bytes& m) {
                if (++messages == 4) {
                    type_ctrl_x(c.ctrl_x);
                    if (c.esc) pc::bios_key_typed(27);
                }
                return c.upload ? kermit_peer_receiver(m, windowed) : sender(m);
            };
            if (!c.upload) fake_line().give(sender.script[0]);
            bool ok = c.upload ? kermit_send(s) : kermit_receive(s);
            EXPECT_EQ(ok, !c.cancelled);
            EXPECT_EQ(s.cancelled, c.cancelled);
            EXPECT_EQ(sent_kermit_error(fake_line().sent), c.cancelled);
            if (!c.upload) {
                EXPECT_EQ(fs::exists("dst.bin"), !c.cancelled);
                if (!c.cancelled) {
                    EXPECT_EQ(read_file("dst.bin").size(), 40u * 60);
                }
            }
            std::set<std::string> left{"src.bin"};
            if (c.upload || !c.cancelled) left.insert("dst.bin");
            if (c.upload) left.erase("dst.bin");
            EXPECT_EQ(folder_listing(), left); // no temporary file stays
        }
}

TEST_F(FamilyTest, KermitCarrierLossEndsBothWaysWithoutAnErrorPacket) {
    for (bool windowed : {false, true})
        for (bool upload : {true, false}) {
            SCOPED_TRACE(testing::Message() << upload << " " << windowed);
            fake_line_reset();
            write_file("src.bin", random_bytes(3000, 17));
            Session s;
            s.files = {"src.bin"};
            KermitPeerSender sender(windowed);
            int messages = 0;
            fake_line().peer = [&](const Bytes& m) {
                if (++messages == 4) fake_line().carrier = false;
                if (!fake_line().carrier) return Bytes{};
                return upload ? kermit_peer_receiver(m, windowed) : sender(m);
            };
            if (!upload) fake_line().give(sender.script[0]);
            EXPECT_FALSE(upload ? kermit_send(s) : kermit_receive(s));
            EXPECT_FALSE(sent_kermit_error(fake_line().sent));
            EXPECT_FALSE(fs::exists("dst.bin"));
        }
}

} // namespace

int main(int argc, char** argv) {
    return run_in_scratch_folder(argc, argv, "family_test");
}
