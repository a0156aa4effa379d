// Protocol tests of the transfers against scripted peers on a fake line, on the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/core.h"
#include "platform/host/keyscript.h"
#include "platform/host/reset.h"
#include "platform/keys.h"
#include "platform/video.h"
#include "tests/transfer/fake_line.h"
#include "tests/transfer/line_fixture.h"
#include "tests/transfer/test_support.h"
#include "transfer/transfer.h"
#include "transfer/transfer_ops.h"

using namespace ostrel;

namespace fs = std::filesystem;

namespace {

// Works bit by bit with polynomial 0x1021, start value 0 and the high bit first. It shares no code
// with crc_update, so a mistake there cannot cancel itself out in the comparison.
uint16_t reference_crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // The byte enters at the high end of the register, so this form needs no zero bytes after
        // the data, unlike crc_update.
        crc = uint16_t(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// 200 bytes become 256; a whole number of blocks stays as it is, and empty data stays empty.
Bytes padded(Bytes data) {
    while (data.size() % 128)
        data.push_back(filler);
    return data;
}

// Start byte, number and its complement (1 goes with 254), the data, then the check. A 128-byte
// block makes 133 bytes with a CRC and 132 with a checksum.
Bytes frame(uint8_t number, const Bytes& data, bool crc) {
    Bytes f{soh, number, uint8_t(255 - number)};
    f.insert(f.end(), data.begin(), data.end());
    if (crc) {
        uint16_t c = reference_crc16(data.data(), data.size());
        // The high byte of the CRC goes first; a test below swaps the two to see the frame
        // refused.
        f.push_back(uint8_t(c >> 8));
        f.push_back(uint8_t(c));
    } else {
        uint8_t sum = 0;
        for (uint8_t b : data)
            sum = uint8_t(sum + b);
        f.push_back(sum);
    }
    return f;
}

// index counts from 0, while block numbers on the line start at 1. Of 200 bytes, index 1 gives
// bytes 128 to 199 and 56 fillers. index * 128 must not lie beyond the end of the data.
Bytes block_of(const Bytes& data, size_t index) {
    Bytes b(data.begin() + long(index * 128),
            data.begin() + long(std::min(data.size(), (index + 1) * 128)));
    b.resize(128, filler);
    return b;
}

class TransferTest : public FakeLineTest {
  protected:
    // New for each test, since gtest builds a new fixture object every time. Tests that run
    // several transfers make a state of their own for each, so that nothing carries over from one
    // to the next.
    TransferState state;
};

// ---- Checks ----

TEST_F(TransferTest, CrcOfTheNineDigitsIs31C3) {
    for (char c : std::string("123456789"))
        crc_update(state, uint8_t(c));
    // crc_update holds the last 16 bits back in its register, and two zero bytes push them
    // through. Only then does the register equal the usual CRC. The zeros leave the checksum
    // alone: the nine digits add up to 477, which is 221 in a byte.
    crc_update(state, 0);
    crc_update(state, 0);
    EXPECT_EQ(state.crc, 0x31C3);
    EXPECT_EQ(state.checksum,
              uint8_t(0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39));
}

TEST_F(TransferTest, CrcMatchesTheReferenceOnRandomBlocks) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Bytes data = random_bytes(128, seed);
        // All rounds share one state, so the CRC has to start from 0 again.
        state.crc = 0;
        for (uint8_t b : data)
            crc_update(state, b);
        crc_update(state, 0);
        crc_update(state, 0);
        EXPECT_EQ(state.crc, reference_crc16(data.data(), data.size())) << seed;
    }
}

// ---- Sender ----

// A receiver that checks every frame in the mode it asked for, ACKs good ones and collects data.
struct GoodReceiver {
    // Fixed for the whole transfer: a sender that changes the check mode on its own has its frames
    // refused.
    bool crc;
    Bytes data;
    int frames = 0;
    int eots = 0;
    // Runs from 255 on to 0 like the number in the frame, so files of more than 255 blocks need no
    // special case.
    uint8_t expected = 1;
    // Stays set once a bad frame has come, even if its repeat is good, so a test sees an error
    // that the protocol itself has repaired.
    bool corrupt = false;
    Bytes operator()(const Bytes& message) {
        if (message.size() == 1 && message[0] == eot) {
            ++eots;
            return {ack};
        }
        ++frames;
        size_t want = crc ? 133 : 132;
        if (message.size() != want || message[0] != soh || message[1] != expected ||
            message[2] != uint8_t(255 - expected)) {
            corrupt = true;
            return {nak};
        }
        Bytes block(message.begin() + 3, message.begin() + 131);
        // Building the frame again from its own data and comparing the whole covers the check
        // bytes; the header has been checked above.
        if (frame(expected, block, crc) != message) {
            corrupt = true;
            return {nak};
        }
        data.insert(data.end(), block.begin(), block.end());
        ++expected;
        return {ack};
    }
};

// The file is opened with records of 128 bytes, the size of a block. False means either that the
// open failed or that the transfer did, so a test that expects false should be sure that its file
// exists.
bool send_file(TransferState& state, const std::string& name) {
    if (pc::file_open(state.file, name, 128, pc::FileMode::read_only) != 0) return false;
    return xmodem_send(state);
}

TEST_F(TransferTest, SenderDeliversEverySizeInBothModes) {
    // The sizes lie around the edges of a block. The last, 257 * 128 + 5, makes 258 blocks, so the
    // number passes from 255 to 0 and ends at 2.
    for (size_t size : {0, 1, 127, 128, 129, 200, 4096, 257 * 128 + 5}) {
        for (bool crc : {false, true}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " crc " << crc);
            fake_line_reset();
            Bytes data = random_bytes(size, unsigned(size));
            write_file("send.bin", data);
            GoodReceiver receiver{crc};
            fake_line().peer = [&](const Bytes& m) { return receiver(m); };
            // The request is on the line before the sender starts, and its kind selects the mode:
            // NAK for a checksum, crc_request for a CRC.
            fake_line().give({crc ? crc_request : nak});
            TransferState s;
            EXPECT_TRUE(send_file(s, "send.bin"));
            EXPECT_FALSE(receiver.corrupt);
            EXPECT_EQ(receiver.data, padded(data));
            // Rounded up: 129 bytes take two frames. An empty file takes none, and its transfer is
            // a lone EOT.
            EXPECT_EQ(receiver.frames, int((size + 127) / 128));
            EXPECT_EQ(receiver.eots, 1);
            EXPECT_EQ(s.crc_mode, crc);
        }
    }
}

TEST_F(TransferTest, SenderShowsPacketCountAndLastAcknowledgedBlock) {
    // 200 bytes go out as two blocks, while both lines of the window are expected to end at 1: the
    // figures tested here are not the number of frames sent.
    write_file("send.bin", random_bytes(200, 3));
    GoodReceiver receiver{true};
    fake_line().peer = [&](const Bytes& m) { return receiver(m); };
    fake_line().give({crc_request});
    EXPECT_TRUE(send_file(state, "send.bin"));
    EXPECT_EQ(screen_text(25, 11, 25), "File open:   1 packets.  ");
    EXPECT_EQ(screen_text(25, 12, 10), "Sent #   1");
    EXPECT_EQ(screen_text(46, 8, 13), "     CRC mode");
}

TEST_F(TransferTest, SenderSwitchesModeAfterThreeFailedAttempts) {
    write_file("send.bin", random_bytes(128, 4));
    std::vector<size_t> sizes;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        if (m.size() == 1 && m[0] == eot) return {ack};
        sizes.push_back(m.size());
        // The first three frames are refused and the fourth is taken. Their lengths show the
        // change: three times 133 with a CRC, then 132 with a checksum for the same block.
        return {sizes.size() <= 3 ? nak : ack};
    };
    fake_line().give({crc_request});
    EXPECT_TRUE(send_file(state, "send.bin"));
    EXPECT_EQ(sizes, (std::vector<size_t>{133, 133, 133, 132}));
}

TEST_F(TransferTest, SenderGivesUpSilentlyAfterSixtySecondsWithoutRequest) {
    write_file("send.bin", random_bytes(300, 5));
    uint64_t start = pc::now_us();
    EXPECT_FALSE(send_file(state, "send.bin"));
    // Sixty seconds of the virtual clock, in microseconds. The line must stay untouched, without
    // even a CAN to say goodbye.
    EXPECT_GE(pc::now_us() - start, 60'000'000u);
    EXPECT_TRUE(fake_line().sent.empty());
}

TEST_F(TransferTest, SenderStopsOnCancelWithoutAnsweringIt) {
    write_file("send.bin", random_bytes(1000, 6));
    int frames = 0;
    // The first frame is acknowledged, the second answered with CAN.
    fake_line().peer = [&](const Bytes&) -> Bytes { return {++frames == 2 ? can : ack}; };
    fake_line().give({nak});
    EXPECT_FALSE(send_file(state, "send.bin"));
    EXPECT_EQ(frames, 2);
    // Two frames with a checksum and nothing else: neither a CAN in reply nor an EOT.
    EXPECT_EQ(fake_line().sent.size(), 2u * 132);
}

TEST_F(TransferTest, SenderCancelsAfterTenFailedAttempts) {
    write_file("send.bin", random_bytes(1000, 7));
    int frames = 0;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        if (m.size() > 1) ++frames;
        return {nak};
    };
    // This NAK starts the transfer in checksum mode; the peer then refuses whatever comes, so
    // block 1 is never delivered and its failures add up.
    fake_line().give({nak});
    EXPECT_FALSE(send_file(state, "send.bin"));
    // Ten frames: three with a checksum, then (after the third failure) seven with a CRC; the
    // tenth goes out before the CAN.
    EXPECT_EQ(fake_line().sent.size(), 3u * 132 + 7u * 133 + 1);
    EXPECT_EQ(fake_line().sent.back(), can);
    (void)frames;
}

TEST_F(TransferTest, SenderCancelledByCtrlXAtTheKeyboard) {
    write_file("send.bin", random_bytes(1000, 8));
    int frames = 0;
    fake_line().peer = [&](const Bytes&) -> Bytes {
        if (++frames == 3) {
            // The key is typed while the sender waits for the answer to its third frame. The peer
            // stays silent, so nothing but the key can end that wait early.
            pc::bios_key_typed(pc::key_for_ctrl('X'));
            return {};
        }
        return {ack};
    };
    fake_line().give({crc_request});
    EXPECT_FALSE(send_file(state, "send.bin"));
    EXPECT_EQ(frames, 3);
    // The key ends the transfer quietly: the last byte on the line is still that of the third
    // frame. The receiver, in contrast, sends a CAN when Ctrl-X stops it.
    EXPECT_NE(fake_line().sent.back(), can);
}

TEST_F(TransferTest, SenderCountsAStrayByteFollowedBySilenceAsOneFailedAttempt) {
    write_file("send.bin", random_bytes(128, 21));
    std::vector<uint64_t> frame_times;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        if (m.size() == 1 && m[0] == eot) return {ack};
        frame_times.push_back(pc::now_us());
        // A byte that is neither ACK, NAK nor CAN must not count as an answer. The sender goes on
        // waiting for the rest of its minute and then repeats the block.
        return {frame_times.size() == 1 ? uint8_t('x') : ack};
    };
    fake_line().give({crc_request});
    EXPECT_TRUE(send_file(state, "send.bin"));
    ASSERT_EQ(frame_times.size(), 2u); // block 1 again after the full minute, no cancel
    EXPECT_GE(frame_times[1] - frame_times[0], 60'000'000u);
    EXPECT_EQ(fake_line().sent.size(), 2u * 133 + 1); // two frames and the EOT
}

TEST_F(TransferTest, SenderSucceedsAfterElevenUnansweredEots) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silence" : "NAK");
        fake_line_reset();
        write_file("send.bin", random_bytes(300, 22));
        int eots = 0;
        fake_line().peer = [&](const Bytes& m) -> Bytes {
            if (m.size() == 1 && m[0] == eot) {
                ++eots;
                // Both ways of not acknowledging the EOT must end alike: after eleven tries the
                // file counts as sent, since its blocks have all been acknowledged by then.
                return silent ? Bytes{} : Bytes{nak};
            }
            return {ack};
        };
        fake_line().give({nak});
        TransferState s;
        EXPECT_TRUE(send_file(s, "send.bin"));
        EXPECT_EQ(eots, 11);
        EXPECT_EQ(fake_line().sent.back(), eot); // nothing after the last EOT
    }
}

TEST_F(TransferTest, SenderEndsOnAReadErrorWithoutSendingABlock) {
    // A file that opens but cannot be read.
    ASSERT_EQ(pc::file_open(state.file, "/proc/self/mem", 128, pc::FileMode::read_only), 0);
    fake_line().give({crc_request});
    // Typed ahead to answer the error message, as no peer or script is there to press a key later.
    pc::bios_key_typed(pc::key_for_char(' '));
    EXPECT_FALSE(xmodem_send(state));
    EXPECT_EQ(fake_line().sent, Bytes{can});
    EXPECT_EQ(screen_text(25, 11, 24), "Unable to read the file!");
}

// ---- Receiver ----

// A sender that answers the start request and every ACK with the next frame, then EOT.
struct ScriptedSender {
    Bytes data;
    bool crc;
    size_t next = 0; // number of the block to send; 0 before the start request
    // Gets the number counted from 1 and without wrapping, so a test can name block 257 although
    // its frame carries 1. Left empty, frames go out as built.
    std::function<Bytes(size_t, Bytes)> mangle; // may change a frame (block number, frame)
    bool eot_acked = false;
    // Counts the start requests of checksum mode too, as they are NAKs as well.
    int naks = 0;
    Bytes operator()(const Bytes& message) {
        // The last byte of a message decides, so the message must not be empty.
        uint8_t last = message.back();
        size_t blocks = (data.size() + 127) / 128;
        if (last == nak) ++naks;
        if (next == 0) {
            if (last != crc_request && last != nak) return {};
            next = 1;
        } else if (last == ack) {
            ++next;
        }
        // With 129 bytes there are two blocks: next is 1 and 2 for the frames, 3 for the EOT, and
        // 4 once the EOT has been acknowledged. Empty data gives the EOT right after the start
        // request.
        if (next >= blocks + 2) {
            eot_acked = true;
            return {};
        }
        if (next == blocks + 1) return {eot};
        Bytes f = frame(uint8_t(next), block_of(data, next - 1), crc);
        return mangle ? mangle(next, f) : f;
    }
};

// The file is not opened here: xmodem_receive gets its name and creates it. The mode is what the
// receiver asks for first, and it may be another one at the end.
bool receive(TransferState& state, const std::string& name, bool crc) {
    state.file_name = name;
    state.crc_mode = crc;
    return xmodem_receive(state);
}

TEST_F(TransferTest, ReceiverTakesEverySizeInBothModes) {
    // 300 blocks take the number past 255, so the receiver has to follow it through 0.
    for (size_t size : {0, 1, 127, 128, 129, 200, 4096, 300 * 128}) {
        for (bool crc : {false, true}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " crc " << crc);
            fake_line_reset();
            Bytes data = random_bytes(size, unsigned(size + 1));
            ScriptedSender sender{data, crc};
            fake_line().peer = [&](const Bytes& m) { return sender(m); };
            TransferState s;
            EXPECT_TRUE(receive(s, "got.bin", crc));
            EXPECT_TRUE(sender.eot_acked);
            EXPECT_EQ(sender.naks, crc ? 0 : 1); // the start request only
            // The fillers of the last block stay in the file, since a frame does not tell how many
            // of its bytes count: 129 bytes arrive as 256.
            EXPECT_EQ(read_file("got.bin"), padded(data));
        }
    }
}

TEST_F(TransferTest, ReceiverGivesUpAfterTenUnansweredStartRequests) {
    for (bool crc : {false, true}) {
        fake_line_reset();
        // An older file of the same name is there at the start, and it is gone as well after the
        // failed transfer.
        write_file("got.bin", {1, 2, 3});
        uint64_t start = pc::now_us();
        TransferState s;
        EXPECT_FALSE(receive(s, "got.bin", crc));
        EXPECT_GE(pc::now_us() - start, 100'000'000u);
        // Ten requests at ten seconds each make the 100 seconds above; a single CAN follows the
        // last one.
        Bytes expected(10, crc ? crc_request : nak);
        expected.push_back(can);
        EXPECT_EQ(fake_line().sent, expected);
        EXPECT_FALSE(fs::exists("got.bin"));
    }
}

TEST_F(TransferTest, ReceiverWritesARepeatedBlockOnce) {
    Bytes data = random_bytes(400, 11);
    ScriptedSender sender{data, true};
    int acks = 0;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        // The ACK of block 2 is lost: block 2 comes again.
        if (m.back() == ack && ++acks == 2) return frame(2, block_of(data, 1), true);
        return sender(m);
    };
    EXPECT_TRUE(receive(state, "got.bin", true));
    EXPECT_EQ(read_file("got.bin"), padded(data));
}

TEST_F(TransferTest, ReceiverAbortsOnABlockOutOfSequence) {
    Bytes data = random_bytes(600, 12);
    ScriptedSender sender{data, true};
    sender.mangle = [&](size_t index, Bytes f) {
        // The frame is a correct block 3 with a matching CRC, so the number is its only fault. A
        // NAK could not bring back the skipped block, hence the CAN and the erased file.
        return index == 2 ? frame(3, block_of(data, 2), true) : f;
    };
    fake_line().peer = [&](const Bytes& m) { return sender(m); };
    EXPECT_FALSE(receive(state, "got.bin", true));
    EXPECT_EQ(fake_line().sent.back(), can);
    EXPECT_FALSE(fs::exists("got.bin"));
}

TEST_F(TransferTest, ReceiverAcknowledgesAFirstBlockNumberedZeroWithoutWritingIt) {
    Bytes data = random_bytes(128, 13);
    ScriptedSender sender{data, false};
    int calls = 0;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        if (++calls == 1) return frame(0, random_bytes(128, 99), false);
        // The receiver's second message is the ACK of block 0. The sender has not started yet and
        // would ignore an ACK, so it is given a NAK as its start request.
        if (calls == 2) return sender(Bytes{nak});
        return sender(m);
    };
    EXPECT_TRUE(receive(state, "got.bin", false));
    // The random bytes of block 0 must not show up in the file.
    EXPECT_EQ(read_file("got.bin"), data);
}

TEST_F(TransferTest, ReceiverRejectsCrcBytesLowFirstAndTakesTheRepeat) {
    Bytes data = random_bytes(128, 14);
    ScriptedSender sender{data, true};
    bool swapped = false;
    sender.mangle = [&](size_t, Bytes f) {
        if (!swapped) {
            swapped = true;
            // In a frame of 133 bytes the CRC stands at offsets 131 and 132, behind the three
            // header bytes and 128 of data.
            std::swap(f[131], f[132]);
        }
        return f;
    };
    fake_line().peer = [&](const Bytes& m) { return sender(m); };
    // With two equal CRC bytes the swap would change nothing and there would be nothing to refuse.
    if (frame(1, data, true)[131] == frame(1, data, true)[132]) GTEST_SKIP();
    EXPECT_TRUE(receive(state, "got.bin", true));
    EXPECT_EQ(sender.naks, 1);
    EXPECT_EQ(read_file("got.bin"), data);
}

TEST_F(TransferTest, ReceiverRejectsAChecksumFrameLengthenedByARepeatedByte) {
    // One data byte doubled: the frame is one byte longer, and the last data byte stands where
    // the checksum is expected. Make that byte equal to the sum seen, so only the length shows.
    Bytes data(128, 0);
    data[10] = 7;
    // With byte 10 doubled the receiver reads 7 + 7 = 14 as the sum of its first 128 bytes, and
    // then finds this 14 where the checksum belongs. The true checksum, 21, is the one byte too
    // many.
    data[127] = 7 + 7; // the sum of d0..d126 as read with d10 twice
    ScriptedSender sender{data, false};
    bool done = false;
    sender.mangle = [&](size_t, Bytes f) {
        if (!done) {
            done = true;
            // Data byte 10 stands at offset 13 of the frame, behind three header bytes.
            f.insert(f.begin() + 3 + 10, f[3 + 10]);
        }
        return f;
    };
    fake_line().peer = [&](const Bytes& m) { return sender(m); };
    EXPECT_TRUE(receive(state, "got.bin", false));
    EXPECT_EQ(sender.naks, 2); // the start request and the lengthened frame
    EXPECT_EQ(read_file("got.bin"), data);
}

TEST_F(TransferTest, ReceiverDoesNotTakeANoisyHeaderForTheEnd) {
    Bytes data = random_bytes(300, 15);
    ScriptedSender sender{data, true};
    bool done = false;
    sender.mangle = [&](size_t index, Bytes f) {
        if (index == 2 && !done) {
            done = true;
            // An EOT at the head of a full frame is a damaged SOH, not the end. Taking it for the
            // end would leave a file of one block. The flag lets the repeat through unharmed.
            f[0] = eot;
        }
        return f;
    };
    fake_line().peer = [&](const Bytes& m) { return sender(m); };
    EXPECT_TRUE(receive(state, "got.bin", true));
    EXPECT_EQ(read_file("got.bin"), padded(data));
}

TEST_F(TransferTest, ReceiverAlternatesCheckModeWhenTheSenderIgnoresIt) {
    Bytes data = random_bytes(256, 16);
    ScriptedSender sender{data, false}; // sends checksum frames although CRC was asked
    fake_line().peer = [&](const Bytes& m) { return sender(m); };
    EXPECT_TRUE(receive(state, "got.bin", true));
    EXPECT_EQ(read_file("got.bin"), data);
    // The receiver asked for a CRC, but the transfer could only succeed once it had gone over to
    // the checksum.
    EXPECT_FALSE(state.crc_mode);
}

TEST_F(TransferTest, ReceiverKeepsACompleteFileWhenTheSenderFallsSilentOrHangsUpAfterEot) {
    for (bool hang_up : {false, true}) {
        fake_line_reset();
        Bytes data = random_bytes(500, 17);
        ScriptedSender sender{data, true};
        fake_line().peer = [&](const Bytes& m) {
            Bytes reply = sender(m);
            // The carrier falls after the ACK of the EOT has gone out, not before. In the other
            // round the sender just says nothing more; in both the file is complete and must stay.
            if (sender.eot_acked && hang_up) fake_line().carrier = false;
            return reply;
        };
        TransferState s;
        EXPECT_TRUE(receive(s, "got.bin", true)) << hang_up;
        EXPECT_EQ(read_file("got.bin"), padded(data));
    }
}

TEST_F(TransferTest, ReceiverCancelledByTheSenderOrCtrlXErasesTheFile) {
    for (bool by_key : {false, true}) {
        fake_line_reset();
        write_file("got.bin", {1, 2, 3});
        Bytes data = random_bytes(500, 18);
        ScriptedSender sender{data, true};
        int answers = 0;
        fake_line().peer = [&](const Bytes& m) -> Bytes {
            // The first two answers bring blocks 1 and 2; the third message is the ACK of block 2.
            // The file is therefore partly written when the cancel arrives.
            if (++answers == 3) {
                if (by_key) {
                    pc::bios_key_typed(pc::key_for_ctrl('X'));
                    return {};
                }
                return {can};
            }
            return sender(m);
        };
        TransferState s;
        EXPECT_FALSE(receive(s, "got.bin", true)) << by_key;
        EXPECT_FALSE(fs::exists("got.bin"));
        EXPECT_EQ(fake_line().sent.back(), can);
    }
}

TEST_F(TransferTest, ReceiverFailsAndErasesWhenTheCarrierDropsMidway) {
    Bytes data = random_bytes(1000, 19);
    ScriptedSender sender{data, false};
    int answers = 0;
    fake_line().peer = [&](const Bytes& m) {
        // The fourth message is the ACK of block 3 of eight, so the carrier is lost with most of
        // the file still to come.
        if (++answers == 4) fake_line().carrier = false;
        return sender(m);
    };
    EXPECT_FALSE(receive(state, "got.bin", false));
    EXPECT_FALSE(fs::exists("got.bin"));
}

TEST_F(TransferTest, ReceiverShowsTheBlockNumberFromTheFrame) {
    Bytes data = random_bytes(257 * 128, 20);
    ScriptedSender sender{data, true};
    fake_line().peer = [&](const Bytes& m) { return sender(m); };
    EXPECT_TRUE(receive(state, "got.bin", true));
    EXPECT_EQ(screen_text(25, 12, 14), "Received #   1"); // block 257 goes as number 1
    EXPECT_EQ(screen_text(46, 8, 13), "     CRC mode");
}

// ---- Capture ----

struct CaptureRun {
    Bytes sent_to_pc;
    bool ok;
    Bytes file;
    bool exists;
    int xoffs = 0;
    int xons = 0;
};

// Feeds text to the capture in one burst; after each XON the peer sends `after_xon` (if any).
CaptureRun run_capture(const Bytes& text, const Bytes& after_xon, uint64_t carrier_ms = 600'000) {
    // Clears the line at the start and not at the end, so a test can still look into fake_line()
    // after the run.
    fake_line_reset();
    TransferState s;
    s.file_name = "cap.txt";
    fake_line().give(text);
    // Only the first XON brings the answer; later ones meet silence.
    bool gave = false;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        if (!gave && !after_xon.empty() && m.back() == xon) {
            gave = true;
            return after_xon;
        }
        return {};
    };
    // A moment on the virtual clock, counted from now. It ends a capture whose text has no end
    // mark, which would otherwise wait on.
    fake_line().carrier_until_us = pc::now_us() + carrier_ms * 1000;
    CaptureRun run;
    run.ok = text_capture(s);
    run.exists = fs::exists("cap.txt");
    if (run.exists) run.file = read_file("cap.txt");
    for (uint8_t b : fake_line().sent) {
        run.xoffs += b == xoff;
        run.xons += b == xon;
    }
    return run;
}

// Small letters only, so the text itself holds none of the control characters that the capture
// acts on.
Bytes text_bytes(size_t size) {
    Bytes t(size);
    for (size_t i = 0; i < size; ++i)
        t[i] = uint8_t('a' + i % 26);
    return t;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(TransferTest, CaptureEndsOnTwoCtrlZWithTheLastRecordFilled) {
    // With the two Ctrl-Z added, 126 and 254 fill their records exactly, 127 puts the second
    // Ctrl-Z into a new record, and 1917 gives 1919 bytes, one short of the first XOFF.
    for (size_t before : {0, 1, 100, 126, 127, 254, 1917}) {
        SCOPED_TRACE(before);
        Bytes text = cat(text_bytes(before), {ctrl_z, ctrl_z});
        // The full stop answers the XON at the end of the capture. It is not part of the expected
        // file.
        CaptureRun run = run_capture(text, {'.'});
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.file, padded(text)); // no record after the one holding the last bytes
    }
}

TEST_F(TransferTest, CaptureTwoCtrlCFailsAndErasesOthersDoNot) {
    CaptureRun failed = run_capture(cat(text_bytes(50), {ctrl_c, ctrl_c}), {});
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.exists);
    Bytes mixed;
    // Another byte between two Ctrl-C or two Ctrl-Z breaks the pair, even if it is the other
    // control character. Just the last two end the capture, and all 19 bytes are kept, the control
    // characters included.
    mixed = cat(text_bytes(10), {ctrl_c, 'x', ctrl_c, ctrl_z, ctrl_c, ctrl_z, 'y', ctrl_z, ctrl_z});
    CaptureRun ok = run_capture(mixed, {'.'});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.file, padded(mixed));
}

TEST_F(TransferTest, CaptureSendsXoffFromByte1920AndFailsAt2176) {
    CaptureRun below = run_capture(text_bytes(1925), {}, 5000);
    // The first XOFF goes out right after the 1920th byte, then one after each byte.
    ASSERT_GE(below.xoffs, 1);
    size_t first_xoff = 0;
    while (fake_line().sent[first_xoff] != xoff)
        ++first_xoff;
    // sent_after gives the number of bytes the capture had taken when it sent this one.
    EXPECT_EQ(fake_line().sent_after[first_xoff], 1920u);
    EXPECT_EQ(below.xoffs, 1925 - 1920 + 1);
    EXPECT_FALSE(below.ok); // the carrier went
    EXPECT_FALSE(below.exists);

    // 1920 is 15 records of 128 and 2176 is 17, so a sender that ignores XOFF gets 256 more bytes
    // before the capture gives up. An XOFF after each byte from 1920 to 2176 makes 257.
    CaptureRun full = run_capture(text_bytes(2176), {}, 600'000);
    EXPECT_FALSE(full.ok);
    EXPECT_FALSE(full.exists);
    EXPECT_EQ(full.xoffs, 2176 - 1920 + 1);
}

TEST_F(TransferTest, CaptureFlushesWhenTheLineIsQuietAndGoesOnWhereItLeftOff) {
    // 2000 bytes, a quiet second, a flush with XON, then the rest.
    Bytes first = text_bytes(2000);
    Bytes rest = cat(text_bytes(700), {ctrl_z, ctrl_z});
    // 2000 bytes are 15 records and 80 bytes, so the flush falls in the middle of a record. The
    // rest has to join on without fillers in between: 2702 bytes in all, padded to 2816.
    CaptureRun run = run_capture(first, rest);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.file, padded(cat(first, rest)));
    EXPECT_GE(run.xons, 2); // the flush and the final one
}

TEST_F(TransferTest, CaptureWhoseFlushFailsTakesTheInputThatEndedTheWait) {
    // The held blocks go to a full disk; the key pressed to end the XON wait is still read by
    // the capture, so it cannot answer the outcome message unseen.
    fs::remove("cap.txt");
    // Writes to /dev/full fail with "no space left", which gives a full disk without filling one.
    fs::create_symlink("/dev/full", "cap.txt");
    state.file_name = "cap.txt";
    fake_line().give(text_bytes(2000));
    int xons = 0;
    fake_line().peer = [&](const Bytes& m) -> Bytes {
        if (m.back() == xon && ++xons == 1) pc::bios_key_typed(pc::key_for_char('k'));
        return {};
    };
    EXPECT_FALSE(text_capture(state));
    EXPECT_EQ(xons, 1);
    // The key must have been taken by the capture; left in the keyboard, it would answer the next
    // question.
    EXPECT_FALSE(pc::bios_key_available());
    // Asks about the link itself, since exists() would follow it to the device.
    EXPECT_FALSE(fs::is_symlink("cap.txt"));
}

// ---- The transfer window ----

uint8_t attr_at(int column, int row) {
    // A row is 80 cells of two bytes, the character first and its attribute after it. Columns and
    // rows count from 1: cell (22, 7) has its attribute at 960 + 42 + 1 = 1003.
    return pc::video_memory()[(row - 1) * 160 + (column - 1) * 2 + 1];
}

TEST_F(TransferTest, XmodemTransferWindowsShowTheirTextsInTheirColours) {
    constexpr uint8_t frame_colour = 3 + 16 * 1, text_colour = 14 + 16 * 1; // cyan, yellow on blue
    Bytes data = random_bytes(300, 23);
    write_file("send.bin", data);
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        fake_line_reset();
        GoodReceiver receiver{true};
        ScriptedSender sender{data, true};
        std::vector<uint8_t> seen; // frame, title, hint, separator, message, mode line
        fake_line().peer = [&](const Bytes& m) {
            // The colours are taken at the first message to the peer, while the window stands;
            // after transfer_menu returns it is gone.
            if (seen.empty())
                seen = {attr_at(22, 7), attr_at(25, 8),  attr_at(25, 15),
                        attr_at(22, 9), attr_at(25, 11), attr_at(51, 8)};
            return upload ? receiver(m) : sender(m);
        };
        // An upload waits for the receiver's request, whereas in a download the program sends the
        // request itself.
        if (upload) fake_line().give({crc_request});
        // The key after the pause answers the outcome.
        std::string error;
        // The first letters are menu answers: x for Xmodem and, for the download, c for CRC. The
        // file name follows directly.
        ASSERT_TRUE(pc::keyscript_load(
            upload ? "xsend.bin<Enter><wait 30000>z" : "xcwindow.bin<Enter><wait 30000>z", &error))
            << error;
        transfer_menu(upload ? 'U' : 'D');
        EXPECT_EQ(seen, (std::vector<uint8_t>{frame_colour, text_colour, text_colour, frame_colour,
                                              text_colour, text_colour}));
        EXPECT_EQ(pc::text_attr(), 0x07);
        // The name was typed in small letters and the file is expected in capitals.
        EXPECT_EQ(upload ? receiver.data : read_file("WINDOW.BIN"), padded(data));
    }
    pc::platform_reset(); // a used-up script would end later tests that wait long for a key
}

} // namespace

// Exit code 2 means that the scratch folder could not be made or entered; otherwise the code is
// that of the tests.
int main(int argc, char** argv) {
    return run_in_scratch_folder(argc, argv, "transfer_test");
}
