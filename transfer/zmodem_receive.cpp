// The ZMODEM receiver: ZRINIT, then per file ZFILE -> ZRPOS -> data -> ZEOF, until ZFIN.
//
// Only data whose subpacket CRC matched and that start exactly at the file's current end are
// written, so the file on disk is always a prefix of the sender's file. A file goes to a
// temporary name beside its own and is renamed when its ZEOF came at the position written;
// with resuming on, the temporary file is NAME.part, kept when the transfer fails and continued
// from its length when the sender asks to resume (ZCRESUM).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "serial/serial.h"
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

// The file being received: written under a scratch name, put in place when complete.
class Output {
  public:
    // Opens the output for name; offset becomes where the data continue (the length of a kept
    // partial file when resume_asked). False when nothing could be created.
    bool open(const std::string& name, bool keep_partial, bool resume_asked, int64_t size_bytes,
              uint32_t& offset) {
        name_ = name;
        keep_partial_ = keep_partial;
        offset = 0;
        if (!keep_partial) {
            if (pc::file_replace_begin(file_, name, 1) != 0) return false;
            partial_file_begin(state_for_exit_);
            return true;
        }
        part_name_ = name + ".part";
        if (resume_asked && pc::file_open(file_, part_name_, 1) == 0) {
            long length = 0;
            pc::file_size(file_, &length);
            if (size_bytes < 0 || length <= size_bytes) {
                offset = uint32_t(length);
                return pc::file_seek(file_, length) == 0;
            }
            pc::file_close(file_);
        }
        return pc::file_create(file_, part_name_, 1) == 0;
    }
    bool write(const uint8_t* data, size_t size) {
        return size == 0 || pc::file_write(file_, data, size) == 0;
    }
    // Puts the complete file in place; false when that failed (the data are then dropped).
    bool commit() {
        if (!keep_partial_) {
            partial_file_end();
            return pc::file_replace_commit(file_) == 0;
        }
        std::string from = file_.host_path;
        if (pc::file_close(file_) != 0) return false;
        std::string to = pc::resolve_dos_name(name_);
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
    // A file that did not arrive whole: erased, or kept for resuming.
    void abandon() {
        if (!keep_partial_) {
            partial_file_end();
            pc::file_replace_abandon(file_);
        } else {
            pc::file_close(file_);
        }
    }

  private:
    TransferState state_for_exit_;
    pc::RecordFile& file_ = state_for_exit_.file;
    std::string name_, part_name_;
    bool keep_partial_ = false;
};

class Receiver {
  public:
    Receiver(const ZmodemOptions& options, ZmodemHooks& hooks, std::vector<std::string>* received)
        : options_(options), hooks_(hooks), received_(received) {}

    int run();
    zm::Link link;

  private:
    void send_init() {
        uint8_t flags = zm::canfdx | zm::canovio | (options_.crc32 ? zm::canfc32 : 0);
        link.send_hex_header(Header::flags(zm::zrinit, flags));
    }
    // One file from its ZFILE header (info already read). 0 done or skipped, or a Failure.
    int receive_file(const Header& zfile, const std::vector<uint8_t>& info);
    int take_data(Output& out, uint32_t& position, int& errors_in_a_row);

    const ZmodemOptions& options_;
    ZmodemHooks& hooks_;
    std::vector<std::string>* received_;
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

int Receiver::take_data(Output& out, uint32_t& position, int& errors_in_a_row) {
    for (;;) {
        size_t n = 0;
        int end = link.get_data(data_.data(), data_.size(), n, answer_ms);
        if (is_fatal(end)) return end;
        if (!is_frame_end(end)) {
            ++errors_;
            ++errors_in_a_row;
            hooks_.progress(position, errors_);
            link.send_hex_header(Header::at(zm::zrpos, position));
            return 0;
        }
        if (!out.write(data_.data(), n)) {
            link.send_hex_header(Header{zm::zferr, {}});
            return zm::bad_frame;
        }
        position += uint32_t(n);
        errors_in_a_row = 0;
        hooks_.progress(position, errors_);
        if (end == zm::zcrcw || end == zm::zcrcq)
            link.send_hex_header(Header::at(zm::zack, position));
        if (end == zm::zcrcw || end == zm::zcrce) return 0;
    }
}

int Receiver::receive_file(const Header& zfile, const std::vector<uint8_t>& info) {
    std::string sent_name(reinterpret_cast<const char*>(info.data()),
                          ::strnlen(reinterpret_cast<const char*>(info.data()), info.size()));
    int64_t size_bytes = -1;
    if (sent_name.size() + 1 < info.size()) {
        std::string numbers(info.begin() + long(sent_name.size()) + 1, info.end());
        char* end = nullptr;
        long long size = std::strtoll(numbers.c_str(), &end, 10);
        if (end != numbers.c_str() && size >= 0) size_bytes = size;
    }
    std::string name = zmodem_safe_name(sent_name);
    TransferState probe;
    if (name.empty() || (file_exists(probe, name) && !hooks_.replace_existing(name))) {
        link.send_hex_header(Header{zm::zskip, {}});
        return 0;
    }
    Output out;
    uint32_t position = 0;
    bool resume_asked = zfile.zf0() == zm::zcresum;
    if (!out.open(name, options_.resume, resume_asked, size_bytes, position)) {
        link.send_hex_header(Header{zm::zskip, {}});
        hooks_.file_ends(name, false);
        return 0;
    }
    hooks_.file_begins(name, size_bytes, position);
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
    if (complete && out.commit()) {
        if (received_) received_->push_back(name);
        hooks_.file_ends(name, true);
        return 0;
    }
    if (complete) {
        hooks_.file_ends(name, false);
        return zm::bad_frame;
    }
    out.abandon();
    hooks_.file_ends(name, false);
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

std::string zmodem_safe_name(std::string_view sent) {
    size_t slash = sent.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? sent : sent.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return {};
    for (char c : last)
        if (uint8_t(c) < 0x20 || c == 0x7F) return {};
    return std::string(last);
}

ZmodemResult zmodem_receive(const ZmodemOptions& options, ZmodemHooks& hooks,
                            std::vector<std::string>* received) {
    Receiver receiver(options, hooks, received);
    int got = receiver.run();
    switch (got) {
    case 0:
        return ZmodemResult::ok;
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
