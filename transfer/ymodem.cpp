// XMODEM-1K and YMODEM: 1024-byte STX blocks with a CRC-16 (128-byte SOH blocks for a short
// tail), YMODEM's block 0 with the file's name and size, batches ended by an empty block 0,
// and YMODEM-g streaming when the receiver asks with G (our receiver asks so with
// PC_YMODEM_G=on).
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "serial/serial.h"
#include "transfer/file_header.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

constexpr uint8_t stx = 0x02, streaming_request = 'G';
constexpr size_t long_block = 1024, short_block = 128;
// Data beyond this many bytes go in a 1K block: below it, short blocks carry fewer bytes.
constexpr size_t long_block_above = 7 * short_block;
constexpr uint64_t second_us = 1'000'000;
constexpr uint64_t start_wait_us = 60 * second_us; // for the receiver's first request
constexpr uint64_t answer_wait_us = 10 * second_us;
constexpr uint64_t byte_wait_us = 1 * second_us;
// After a bad frame the sender is waiting for our answer: once the line has been quiet this
// long, what it sent is all in.
constexpr uint64_t settle_us = 300'000;
// A byte that is no answer (noise): the answer is taken as lost when the line stays quiet
// this long after it.
constexpr uint64_t junk_quiet_us = 100'000;
constexpr int tries = 10;
// Failed attempts of a 1K block after which the data go in short blocks for a while.
constexpr int long_block_failures = 3;
constexpr int short_blocks_after_failures = 16;

using Frame = std::array<uint8_t, 3 + long_block + 2>;

enum class Variant { xmodem_1k, ymodem };

// ---- Sending ----

// What came back for a block, a start request or an EOT.
enum class Answer { ack, nak, crc_start, streaming_start, cancelled_by_peer, timeout, stopped };

// Other bytes are noise: after a block or EOT, its answer is taken as lost (a NAK) once the
// line stays quiet behind them; while waiting for a start (junk_is_nak false), they are
// skipped, as a receiver's greeting is.
Answer read_answer(Session& session, uint64_t timeout_us, bool junk_is_nak = true) {
    uint64_t until = pc::now_us() + timeout_us;
    bool last_was_can = false;
    bool junk = false;
    for (;;) {
        uint64_t now = pc::now_us();
        if (now >= until) return junk ? Answer::nak : Answer::timeout;
        uint64_t wait = junk ? std::min(junk_quiet_us, until - now) : until - now;
        int byte = line_read(session, wait);
        if (byte == line_timeout) {
            if (junk) return Answer::nak;
            continue;
        }
        if (byte < 0) return Answer::stopped;
        if (byte == can) {
            if (last_was_can) return Answer::cancelled_by_peer;
            last_was_can = true;
            continue;
        }
        last_was_can = false;
        switch (byte) {
        case ack:
            return Answer::ack;
        case nak:
            return Answer::nak;
        case crc_request:
            return Answer::crc_start;
        case streaming_request:
            return Answer::streaming_start;
        default:
            junk = junk_is_nak;
        }
    }
}

struct Sender {
    Session& session;
    bool crc = true;
    bool streaming = false;
    int short_blocks_left = 0;
    int pending_start = -1; // a start request read while streaming
    bool failed = false;    // the transfer is over: cancelled, stopped, or out of tries
};

// Ends a failed send: the far end is told when the user cancelled or we gave up.
bool give_up(Sender& sender, bool tell_peer) {
    sender.failed = true;
    if (tell_peer && com_carrier_detect()) send_cancel_sequence();
    return false;
}

// Waits for the receiver's request to start (C, G or NAK) and takes its mode.
bool await_start(Sender& sender, uint64_t timeout_us) {
    uint64_t until = pc::now_us() + timeout_us;
    for (;;) {
        uint64_t now = pc::now_us();
        if (now >= until) return give_up(sender, false);
        Answer answer = sender.pending_start == streaming_request ? Answer::streaming_start
                        : sender.pending_start == crc_request     ? Answer::crc_start
                        : sender.pending_start == nak
                            ? Answer::nak
                            : read_answer(sender.session, until - now, false);
        sender.pending_start = -1;
        switch (answer) {
        case Answer::crc_start:
        case Answer::streaming_start:
        case Answer::nak:
            sender.crc = answer != Answer::nak;
            sender.streaming = answer == Answer::streaming_start;
            show_mode_text(sender.streaming ? "Ymodem-g" : sender.crc ? "1K CRC" : "Checksum");
            return true;
        case Answer::cancelled_by_peer:
        case Answer::timeout:
            return give_up(sender, false);
        case Answer::stopped:
            return give_up(sender, sender.session.cancelled);
        case Answer::ack:
            break; // a late answer to something before: not a start
        }
    }
}

size_t build_frame(Frame& frame, uint8_t number, const uint8_t* data, size_t size, size_t block,
                   uint8_t pad, bool crc) {
    frame[0] = block == long_block ? stx : soh;
    frame[1] = number;
    frame[2] = uint8_t(255 - number);
    std::memcpy(&frame[3], data, size);
    std::memset(&frame[3 + size], pad, block - size);
    if (!crc) {
        uint8_t sum = 0;
        for (size_t i = 0; i < block; ++i)
            sum = uint8_t(sum + frame[3 + i]);
        frame[3 + block] = sum;
        return 3 + block + 1;
    }
    uint16_t check = crc16_xmodem(&frame[3], block);
    frame[3 + block] = uint8_t(check >> 8);
    frame[4 + block] = uint8_t(check);
    return 3 + block + 2;
}

// A streaming receiver sends CAN to stop us, and its request for the next file's data; look
// without waiting, keeping a request for await_start.
bool streaming_cancelled(Sender& sender) {
    int last = line_timeout;
    for (int byte = line_peek_read(); byte >= 0; byte = line_peek_read()) {
        if (byte == can && last == can) return true;
        if (byte == streaming_request || byte == crc_request || byte == nak)
            sender.pending_start = byte;
        last = byte;
    }
    return false;
}

// Sends one block until it is acknowledged (streaming: once). size bytes of data, the rest of
// the block padded. After attempts that failed it gives up; with fewer attempts than the
// transfer allows, sender.failed stays clear so that the data can go again in short blocks.
bool send_block(Sender& sender, uint8_t number, const uint8_t* data, size_t size, size_t block,
                uint8_t pad, int attempts = tries) {
    Frame frame;
    size_t length = build_frame(frame, number, data, size, block, pad, sender.crc);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (session_stopped(sender.session)) return give_up(sender, sender.session.cancelled);
        line_write(frame.data(), length);
        if (sender.streaming) {
            if (streaming_cancelled(sender)) return give_up(sender, false);
            return true;
        }
        Answer answer = read_answer(sender.session, answer_wait_us);
        if (answer == Answer::ack) return true;
        if (answer == Answer::cancelled_by_peer) return give_up(sender, false);
        if (answer == Answer::stopped) return give_up(sender, sender.session.cancelled);
        ++sender.session.errors;
        show_progress(sender.session);
    }
    return attempts < tries ? false : give_up(sender, true);
}

// The EOT until it is acknowledged (a NAK asks for it again).
bool send_end_of_file(Sender& sender) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        send_byte(eot);
        Answer answer = read_answer(sender.session, answer_wait_us);
        if (answer == Answer::ack) return true;
        if (answer == Answer::cancelled_by_peer) return give_up(sender, false);
        if (answer == Answer::stopped) return give_up(sender, sender.session.cancelled);
    }
    return give_up(sender, true);
}

// The data of one open file from the receiver's request on, then its EOT.
bool send_data(Sender& sender, pc::RecordFile& file, uint64_t size) {
    std::array<uint8_t, long_block> data{};
    uint8_t number = 1;
    uint64_t sent = 0;
    while (sent < size) {
        uint64_t left = size - sent;
        bool use_long = sender.crc && left > long_block_above && sender.short_blocks_left == 0;
        size_t block = use_long ? long_block : short_block;
        size_t chunk = size_t(std::min<uint64_t>(left, block));
        size_t got = 0;
        if (pc::file_seek(file, long(sent)) != 0 ||
            pc::file_read_some(file, data.data(), chunk, &got) != 0 || got != chunk)
            return give_up(sender, true);
        if (use_long) {
            // A 1K block that fails again and again goes as short blocks for a while: on a
            // noisy line they get through more often.
            if (!send_block(sender, number, data.data(), chunk, block, filler,
                            long_block_failures)) {
                if (sender.failed) return false;
                sender.short_blocks_left = short_blocks_after_failures;
                continue;
            }
        } else {
            if (!send_block(sender, number, data.data(), chunk, block, filler)) return false;
            if (sender.short_blocks_left > 0) --sender.short_blocks_left;
        }
        ++number;
        sent += chunk;
        sender.session.bytes_done = sent;
        show_progress(sender.session);
    }
    show_progress(sender.session, true);
    return send_end_of_file(sender);
}

// Block 0: the name, a NUL, then the size, the modification time and mode in octal.
bool send_header(Sender& sender, const std::string& name, uint64_t size, const struct stat& st) {
    std::array<uint8_t, long_block> header{};
    std::string sizes = std::to_string(size);
    char tail[64];
    std::snprintf(tail, sizeof tail, " %llo %o", (unsigned long long)st.st_mtime,
                  unsigned(st.st_mode & 0177777));
    sizes += tail;
    size_t used = name.size() + 1 + sizes.size() + 1;
    if (used > long_block) return give_up(sender, true);
    std::memcpy(header.data(), name.data(), name.size());
    std::memcpy(header.data() + name.size() + 1, sizes.data(), sizes.size());
    size_t block = used > short_block ? long_block : short_block;
    return send_block(sender, 0, header.data(), used, block, 0);
}

// The empty block 0 after the last file. Every file is complete by now: a receiver that hangs
// up or falls silent instead of answering it (rb may lose its last ACK as it ends) does not
// make the batch fail; only a cancel does.
bool send_end_of_batch(Sender& sender) {
    if (await_start(sender, answer_wait_us * tries)) {
        std::array<uint8_t, short_block> empty{};
        send_block(sender, 0, empty.data(), 0, short_block, 0);
    }
    return !sender.session.cancelled;
}

bool send_files(Session& session, Variant variant) {
    Sender sender{session};
    for (const std::string& path : session.files) {
        pc::RecordFile file;
        struct stat st {};
        if (pc::file_open(file, path, 1, pc::FileMode::read_only) != 0 ||
            ::fstat(file.fd, &st) != 0) {
            if (file.fd >= 0) pc::file_close(file);
            return give_up(sender, true);
        }
        uint64_t size = uint64_t(st.st_size);
        std::string name = base_name(path);
        progress_begin(session, name, size);
        bool ok = await_start(sender, start_wait_us);
        if (ok && variant == Variant::ymodem) {
            ok = send_header(sender, name, size, st) && await_start(sender, answer_wait_us * tries);
            progress_begin(session, name, size);
        }
        if (ok) ok = send_data(sender, file, size);
        pc::file_close(file);
        session_file_ends(session, ok);
        if (!ok) return false;
    }
    return variant == Variant::xmodem_1k || send_end_of_batch(sender);
}

// ---- Receiving ----

enum class Got { block, eot, cancelled_by_peer, bad, timeout, stopped };

struct Receiver {
    Session& session;
    bool batch = false;     // YMODEM: a repeated block 0 is answered with ACK and C
    bool streaming = false; // YMODEM-g: asked for with G, data blocks are not acknowledged,
                            // and the first bad one ends the transfer
    uint8_t start_request() const { return streaming ? streaming_request : crc_request; }
    Frame frame{};
    size_t block = 0;   // data bytes in the frame
    uint8_t number = 0; // its block number
};

// Reads one frame: header, number, complement, data, CRC.
Got read_frame(Receiver& r, uint64_t first_byte_us, bool skip_noise = false) {
    uint64_t until = pc::now_us() + first_byte_us;
    int header = line_read(r.session, first_byte_us);
    // Bytes that start no frame are skipped when asked (sb sends a CR after each file in
    // YMODEM-g, before the next block 0).
    while (skip_noise && header >= 0 && header != soh && header != stx && header != eot &&
           header != can) {
        uint64_t now = pc::now_us();
        header = now < until ? line_read(r.session, until - now) : line_timeout;
    }
    if (header == line_timeout) return Got::timeout;
    if (header < 0) return Got::stopped;
    if (header == eot) return Got::eot;
    if (header == can) {
        int next = line_read(r.session, byte_wait_us);
        if (next == can) return Got::cancelled_by_peer;
        return next < line_timeout ? Got::stopped : Got::bad;
    }
    if (header != soh && header != stx) return Got::bad;
    r.block = header == stx ? long_block : short_block;
    size_t length = 2 + r.block + 2;
    for (size_t i = 0; i < length; ++i) {
        int byte = line_read(r.session, byte_wait_us);
        if (byte == line_timeout) return Got::bad;
        if (byte < 0) return Got::stopped;
        r.frame[1 + i] = uint8_t(byte);
    }
    r.number = r.frame[1];
    if (uint8_t(r.frame[1] + r.frame[2]) != 255) return Got::bad;
    uint16_t check = crc16_xmodem(&r.frame[3], r.block);
    if (r.frame[3 + r.block] != uint8_t(check >> 8) || r.frame[4 + r.block] != uint8_t(check))
        return Got::bad;
    return Got::block;
}

// A sender waits for the answer to its EOT, so the line is quiet behind a real one: bytes
// within ten character times mean the EOT was a noisy header.
bool line_stays_quiet(Session& session) {
    uint64_t quiet_us = (10 * uint64_t(com_character_ns()) + 999) / 1000;
    return line_read(session, quiet_us) == line_timeout;
}

// A frame that failed: let the rest of it pass, then ask again.
void reject(Receiver& r, uint8_t request) {
    ++r.session.errors;
    show_progress(r.session);
    line_purge(r.session, settle_us);
    send_byte(request);
}

bool fail_receive(Receiver& r, ReceivedFile& file, bool tell_peer) {
    received_file_abandon(file);
    if (tell_peer || r.session.cancelled) send_cancel_sequence();
    return false;
}

// The data blocks of one file, after its start request, to the acknowledged EOT. size 0: not
// known (whole blocks are kept).
bool receive_data(Receiver& r, ReceivedFile& file, uint64_t size) {
    uint8_t expected = 1;
    bool started = false; // a data block or EOT has come: a silence is answered by NAK, not C
    bool eot_seen = false;
    int errors = 0;
    while (errors < tries) {
        Got got = read_frame(r, answer_wait_us);
        switch (got) {
        case Got::stopped:
            return fail_receive(r, file, false);
        case Got::cancelled_by_peer:
            return fail_receive(r, file, false);
        case Got::timeout:
            ++errors;
            ++r.session.errors;
            // A streaming sender sends nothing again: what was lost is lost.
            if (r.streaming && started) return fail_receive(r, file, true);
            send_byte(started ? nak : r.start_request());
            continue;
        case Got::bad:
            ++errors;
            if (r.streaming) {
                ++r.session.errors;
                return fail_receive(r, file, true);
            }
            reject(r, started ? nak : crc_request);
            continue;
        case Got::eot:
            started = true;
            // The first EOT is answered with NAK: a noisy header that looked like one is then
            // sent again as what it was; a real end comes again as EOT.
            if (!eot_seen) {
                if (!line_stays_quiet(r.session)) {
                    ++errors;
                    reject(r, nak);
                    continue;
                }
                eot_seen = true;
                send_byte(nak);
                continue;
            }
            if (size > 0 && file.written != size) return fail_receive(r, file, true);
            send_byte(ack);
            return received_file_commit(file);
        case Got::block:
            break;
        }
        eot_seen = false;
        if (r.number == uint8_t(expected - 1)) {
            if (!r.streaming) send_byte(ack); // a repeat: our ACK was lost
            if (r.batch && expected == 1) send_byte(r.start_request()); // of block 0: ask again
            continue;
        }
        started = true;
        if (r.number != expected) return fail_receive(r, file, true);
        size_t keep = r.block;
        if (size > 0) keep = size_t(std::min<uint64_t>(keep, size - file.written));
        // The ACK goes first, so the next block is on its way while this one is written; a
        // write that fails still cancels the transfer.
        if (!r.streaming) send_byte(ack);
        if (!received_file_write(file, &r.frame[3], keep)) return fail_receive(r, file, true);
        errors = 0;
        ++expected;
        r.session.bytes_done = file.written;
        show_progress(r.session);
    }
    return fail_receive(r, file, true);
}

bool receive_batch(Session& session) {
    Receiver r{session, true, ymodem_g_on()};
    if (r.streaming) show_mode_text("Ymodem-g");
    bool done_a_file = false;
    for (;;) {
        // Block 0: asked for with C. A repeated EOT or last block of the file before (our
        // answer was lost) is answered again.
        int errors = 0;
        send_byte(r.start_request());
        Got got = Got::timeout;
        while (errors < tries) {
            got = read_frame(r, answer_wait_us, r.streaming);
            if (got == Got::block && r.number == 0) break;
            if (got == Got::stopped || got == Got::cancelled_by_peer) break;
            if (got == Got::eot && done_a_file) {
                send_byte(ack);
                send_byte(r.start_request());
                continue;
            }
            ++errors;
            if (got == Got::block) {
                send_byte(ack);
                send_byte(r.start_request());
            } else if (got == Got::bad) {
                reject(r, r.start_request());
            } else {
                ++session.errors;
                send_byte(r.start_request());
            }
        }
        // A streaming sender does not wait for our answer to the empty block 0 that ends the
        // batch (sb hangs up at once, and the line may drop before that block is in): once a
        // file came whole, the carrier going away here ends the batch.
        if (got == Got::stopped && r.streaming && done_a_file && !session.cancelled) return true;
        ReceivedFile file;
        if (got != Got::block)
            return fail_receive(r, file, got != Got::stopped && got != Got::cancelled_by_peer);
        // Block 0 of a batch file: the name and the size (its digits right after the NUL; 0
        // when there are none).
        FileHeader header = parse_file_header(&r.frame[3], r.block, SizeText::digits);
        if (!header.name_ended) {
            // Not a header that can be read: cancel rather than guess.
            return fail_receive(r, file, true);
        }
        const std::string& sent_name = header.name;
        uint64_t size = header.size.value_or(0);
        if (sent_name.empty()) {
            send_byte(ack); // the end of the batch
            return done_a_file;
        }
        progress_begin(session, received_name(sent_name), size);
        ReceiveStart start = received_file_begin(session, file, sent_name);
        if (start != ReceiveStart::ok) {
            session_file_ends(session, false);
            return fail_receive(r, file, true);
        }
        send_byte(ack);
        progress_begin(session, file.name, size);
        send_byte(r.start_request());
        bool ok = receive_data(r, file, size);
        session_file_ends(session, ok);
        if (!ok) return false;
        show_progress(session, true);
        done_a_file = true;
    }
}

bool receive_single(Session& session) {
    Receiver r{session, false};
    ReceivedFile file;
    if (received_file_begin_typed(file, session.typed_name) != ReceiveStart::ok)
        return fail_receive(r, file, true);
    progress_begin(session, session.typed_name, 0);
    show_mode_text("1K CRC");
    send_byte(crc_request);
    bool ok = receive_data(r, file, 0);
    show_progress(session, true);
    session_file_ends(session, ok);
    return ok;
}

} // namespace

bool xmodem_1k_send(Session& session) {
    return send_files(session, Variant::xmodem_1k);
}

bool xmodem_1k_receive(Session& session) {
    return receive_single(session);
}

bool ymodem_send(Session& session) {
    return send_files(session, Variant::ymodem);
}

bool ymodem_receive(Session& session) {
    return receive_batch(session);
}

} // namespace ostrel
