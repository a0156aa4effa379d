// The ZMODEM receiver: ZRINIT, then per file ZFILE -> ZRPOS -> data -> ZEOF, until ZFIN.
//
// Only data whose subpacket CRC matched and that start exactly at the file's current end are
// written, so the file on disk is always a prefix of the sender's file. Files go through the
// received-file helper: a temporary name beside their own until the ZEOF came at the position
// written; with resuming on, what arrived of a failed file is kept under its name and continued
// from its length when a sender asks to resume (ZCRESUM).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "transfer/file_header.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_frame.h"

namespace ostrel {

namespace {

using zm::Header;

constexpr size_t largest_subpacket = 8192;
constexpr uint32_t answer_ms = 10'000;
constexpr int start_tries = 10;
constexpr int file_errors_allowed = 20; // in a row, without a good subpacket between

bool is_fatal(int got) {
    return got == zm::user_cancel || got == zm::remote_cancel || got == zm::carrier_lost;
}

bool is_frame_end(int got) {
    return got == zm::zcrce || got == zm::zcrcg || got == zm::zcrcq || got == zm::zcrcw;
}

class Receiver {
  public:
    Receiver(Session& session, const ZmodemOptions& options)
        : link(session), session_(session), options_(options) {}

    int run();
    zm::Link link;
    bool some_file_skipped = false;

  private:
    void send_init() {
        uint8_t flags = zm::canfdx | zm::canovio | (options_.crc32 ? zm::canfc32 : 0);
        link.send_hex_header(Header::flags(zm::zrinit, flags));
    }
    // One file from its ZFILE header (info already read). 0 done or skipped, or a Failure.
    int receive_file(const Header& zfile, const std::vector<uint8_t>& info);
    int take_data(ReceivedFile& out, uint32_t& position, int& errors_in_a_row);
    // Asks the sender for the CRC of the first out.written bytes: 1 when it matches the file
    // here, 0 when not (or no answer), or a Failure.
    int same_beginning(ReceivedFile& out);
    void show(uint32_t position, bool force = false) {
        zm::show_position(session_, position, errors_, force);
    }

    Session& session_;
    const ZmodemOptions& options_;
    std::vector<uint8_t> data_ = std::vector<uint8_t>(largest_subpacket);
    uint32_t errors_ = 0;
};

int Receiver::run() {
    send_init();
    for (int attempt = 0;;) {
        Header h;
        int got = link.get_header(h, answer_ms);
        if (is_fatal(got)) return got;
        size_t n = 0;
        switch (got) {
        case zm::zrqinit:
            send_init();
            continue;
        case zm::zsinit: {
            int end = link.get_data(data_.data(), 32, n, answer_ms);
            if (is_fatal(end)) return end;
            if (is_frame_end(end)) {
                link.escape_all = link.escape_all || (h.zf0() & zm::escctl);
                link.send_hex_header(Header::at(zm::zack, 1));
            } else {
                link.send_hex_header(Header{zm::znak, {}});
            }
            continue;
        }
        case zm::zfile: {
            int end = link.get_data(data_.data(), data_.size(), n, answer_ms);
            if (is_fatal(end)) return end;
            if (!is_frame_end(end)) {
                link.send_hex_header(Header{zm::znak, {}});
                ++errors_;
                continue;
            }
            std::vector<uint8_t> info(data_.begin(), data_.begin() + long(n));
            int done = receive_file(h, info);
            if (done != 0) return done;
            attempt = 0;
            send_init();
            continue;
        }
        case zm::zfin:
            // Done: our ZFIN, then the sender's "OO" (or silence).
            link.send_hex_header(Header{zm::zfin, {}});
            for (int i = 0; i < 2; ++i)
                if (link.get_byte(1000) != 'O') break;
            return 0;
        case zm::zfreecnt:
            link.send_hex_header(Header::at(zm::zack, 0xFFFFFFFFu));
            continue;
        case zm::zcommand:
            // Commands from the far end are never run.
            link.get_data(data_.data(), data_.size(), n, answer_ms);
            link.send_hex_header(Header::at(zm::zcompl, 1));
            continue;
        default:
            break;
        }
        if (++attempt >= start_tries) return zm::timed_out;
        send_init();
    }
}

int Receiver::same_beginning(ReceivedFile& out) {
    uint32_t length = uint32_t(out.written);
    uint32_t ours = zm::file_crc32(out.file, length);
    pc::file_seek(out.file, long(length));
    for (int attempt = 0; attempt < 3; ++attempt) {
        link.send_hex_header(Header::at(zm::zcrc, length));
        Header h;
        int got;
        do {
            got = link.get_header(h, answer_ms);
        } while (got == zm::zfile); // our ZCRC crossed a repeated ZFILE
        if (is_fatal(got)) return got;
        if (got == zm::zcrc) return h.position() == ours ? 1 : 0;
    }
    return 0;
}

int Receiver::take_data(ReceivedFile& out, uint32_t& position, int& errors_in_a_row) {
    for (;;) {
        size_t n = 0;
        int end = link.get_data(data_.data(), data_.size(), n, answer_ms);
        if (is_fatal(end)) return end;
        if (!is_frame_end(end)) {
            ++errors_;
            ++errors_in_a_row;
            show(position);
            link.send_hex_header(Header::at(zm::zrpos, position));
            return 0;
        }
        if (!received_file_write(out, data_.data(), n)) {
            link.send_hex_header(Header{zm::zferr, {}});
            return zm::bad_frame;
        }
        position += uint32_t(n);
        errors_in_a_row = 0;
        show(position);
        if (end == zm::zcrcw || end == zm::zcrcq)
            link.send_hex_header(Header::at(zm::zack, position));
        if (end == zm::zcrcw || end == zm::zcrce) return 0;
    }
}

int Receiver::receive_file(const Header& zfile, const std::vector<uint8_t>& info) {
    FileHeader header = parse_file_header(info.data(), info.size(), SizeText::scanned);
    const std::string& sent_name = header.name;
    // -1: no size known.
    int64_t size_bytes = header.size ? int64_t(std::min<uint64_t>(*header.size, INT64_MAX)) : -1;
    progress_begin(session_, received_name(sent_name), size_bytes > 0 ? uint64_t(size_bytes) : 0);
    // Resuming: a file here that is no longer than the one sent continues where it ends.
    ReceivedFile out;
    out.keep_partial = options_.resume;
    uint32_t position = 0;
    bool resumed = options_.resume && zfile.zf0() == zm::zcresum && size_bytes >= 0 &&
                   received_file_continue(out, sent_name, uint64_t(size_bytes));
    if (resumed && out.written > 0) {
        // Only a true beginning of the file sent is continued: the sender's CRC of as many
        // bytes must match ours. Otherwise the file here is another one.
        int agrees = same_beginning(out);
        if (agrees < 0) {
            received_file_abandon(out);
            session_file_ends(session_, false);
            return agrees;
        }
        if (agrees == 0) {
            received_file_abandon(out);
            resumed = false;
            out = ReceivedFile{.keep_partial = options_.resume};
        }
    }
    if (resumed) {
        position = uint32_t(out.written);
    } else if (received_file_begin(session_, out, sent_name) != ReceiveStart::ok) {
        some_file_skipped = true;
        link.send_hex_header(Header{zm::zskip, {}});
        session_file_ends(session_, false);
        return 0;
    }
    session_.resumed_from = position;
    show(position, true);
    link.send_hex_header(Header::at(zm::zrpos, position));
    int errors_in_a_row = 0;
    int result = 0;
    bool complete = false, skipped = false;
    while (!complete && !skipped && result == 0) {
        Header h;
        int got = link.get_header(h, answer_ms);
        if (is_fatal(got)) {
            result = got;
            break;
        }
        switch (got) {
        case zm::zdata:
            if (h.position() == position) {
                result = take_data(out, position, errors_in_a_row);
                continue;
            }
            ++errors_in_a_row;
            link.send_hex_header(Header::at(zm::zrpos, position));
            break;
        case zm::zeof:
            if (h.position() == position) {
                complete = true;
                continue;
            }
            // A data header was lost: the sender's ZEOF is for a place not reached here.
            ++errors_in_a_row;
            link.send_hex_header(Header::at(zm::zrpos, position));
            break;
        case zm::zfile: {
            size_t n = 0;
            link.get_data(data_.data(), data_.size(), n, answer_ms);
            link.send_hex_header(Header::at(zm::zrpos, position));
            continue;
        }
        case zm::zskip: // the sender gives this file up and goes on
            skipped = true;
            break;
        case zm::zfin:
            result = zm::remote_cancel;
            break;
        default:
            ++errors_;
            ++errors_in_a_row;
            link.send_hex_header(Header::at(zm::zrpos, position));
        }
        if (errors_in_a_row > file_errors_allowed) result = zm::timed_out;
    }
    if (complete) {
        show(position, true);
        bool kept = received_file_commit(out);
        session_file_ends(session_, kept);
        return kept ? 0 : zm::bad_frame;
    }
    received_file_abandon(out);
    session_file_ends(session_, false);
    if (skipped) some_file_skipped = true;
    return result;
}

} // namespace

bool ZmodemStartWatch::take(uint8_t byte) {
    static constexpr uint8_t start[] = {zm::zpad, zm::zpad, zm::zdle, zm::zhex, '0', '0'};
    if (byte == start[matched_]) {
        if (++matched_ < sizeof start) return false;
        matched_ = 0;
        return true;
    }
    // A '*' that breaks the match still starts one: after "**" (a third '*') as "**", later
    // as "*".
    matched_ = byte == zm::zpad ? (matched_ == 2 ? 2 : 1) : 0;
    return false;
}

ZmodemResult zmodem_receive(Session& session, const ZmodemOptions& options) {
    Receiver receiver(session, options);
    int got = receiver.run();
    switch (got) {
    case 0:
        return receiver.some_file_skipped ? ZmodemResult::skipped : ZmodemResult::ok;
    case zm::remote_cancel:
        return ZmodemResult::remote_cancel;
    case zm::carrier_lost:
        return ZmodemResult::carrier_lost;
    case zm::user_cancel:
        receiver.link.send_cancel();
        return ZmodemResult::cancelled;
    default:
        receiver.link.send_cancel();
        return ZmodemResult::failed;
    }
}

} // namespace ostrel
