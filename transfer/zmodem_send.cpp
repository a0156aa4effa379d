// The ZMODEM sender: greeting, one ZFILE and a data stream per file, ZFIN.
//
// Data go out in subpackets that start at 1024 bytes, double after a run of clean ones up to
// 8192 (what lrzsz's rz and our receiver take) and halve at every ZRPOS down to 128, so a clean
// line carries little framing and a noisy one loses little per error. The receiver's ZRPOS
// sends the stream back to its offset; its ZACKs move the acknowledged edge of the window.
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "serial/serial.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_frame.h"

namespace ostrel {

namespace {

using zm::Header;

constexpr size_t first_subpacket = 1024, largest_subpacket = 8192, smallest_subpacket = 128;
constexpr int clean_run_to_grow = 8;
constexpr uint32_t answer_ms = 10'000;
// The answer to ZEOF comes at once from a receiver in step; silence means it is not.
constexpr uint32_t eof_answer_ms = 3'000;
constexpr int tries = 10;

ZmodemResult result_of(int failure) {
    switch (failure) {
    case zm::user_cancel:
        return ZmodemResult::cancelled;
    case zm::remote_cancel:
        return ZmodemResult::remote_cancel;
    case zm::carrier_lost:
        return ZmodemResult::carrier_lost;
    default:
        return ZmodemResult::failed;
    }
}

bool is_fatal(int got) {
    return got == zm::user_cancel || got == zm::remote_cancel || got == zm::carrier_lost;
}

class Sender {
  public:
    Sender(Session& session, const ZmodemOptions& options)
        : link(session), session_(session), options_(options) {}

    // Greets the receiver and waits for its ZRINIT. 0, or a Failure.
    int start();
    // One file, from its ZFILE to the receiver's ZRINIT (or ZSKIP). 0, or a Failure.
    int send_file(const std::string& path, const std::string& name, int files_left,
                  int64_t bytes_left);
    void finish();

    zm::Link link;
    bool any_skipped = false; // the receiver skipped some file

  private:
    int stream(pc::RecordFile& file, uint32_t position, int64_t size_bytes);
    // Takes the headers waiting on the back channel without blocking on a quiet line.
    // Returns 0, a Failure, or 1 with restart_at set when the receiver asked for a ZRPOS.
    int read_back_channel(uint32_t& acked, uint32_t& restart_at);
    int read_file_at(pc::RecordFile& file, uint32_t position, uint8_t* data, size_t size,
                     size_t& got);

    void show(uint32_t position, bool force = false) {
        zm::show_position(session_, position, errors_, force);
    }

    Session& session_;
    const ZmodemOptions& options_;
    bool crc32_ = false;
    bool skipped_ = false; // the receiver skipped the current file (ZSKIP)
    uint32_t receiver_buffer_ = 0;
    uint32_t errors_ = 0;
    size_t subpacket_ = first_subpacket;
    std::vector<uint8_t> data_ = std::vector<uint8_t>(largest_subpacket);
};

int Sender::start() {
    for (char c : std::string_view("rz\r"))
        link.send_raw(uint8_t(c));
    link.send_hex_header(Header{});
    for (int attempt = 0; attempt < tries;) {
        Header h;
        int got = link.get_header(h, answer_ms);
        if (is_fatal(got)) return got;
        if (got == zm::zrinit) {
            crc32_ = (h.zf0() & zm::canfc32) != 0;
            link.escape_all = (h.zf0() & zm::escctl) != 0;
            receiver_buffer_ = uint32_t(h.p[0]) | uint32_t(h.p[1]) << 8;
            return 0;
        }
        if (got == zm::zchallenge) {
            link.send_hex_header(Header{zm::zack, h.p});
            continue;
        }
        ++attempt;
        link.send_hex_header(Header{});
    }
    return zm::timed_out;
}

int Sender::read_file_at(pc::RecordFile& file, uint32_t position, uint8_t* data, size_t size,
                         size_t& got) {
    got = 0;
    if (pc::file_seek(file, long(position)) != 0) return -1;
    return pc::file_read_some(file, data, size, &got) == 0 ? 0 : -1;
}

int Sender::send_file(const std::string& path, const std::string& name, int files_left,
                      int64_t bytes_left) {
    pc::RecordFile file;
    if (pc::file_open(file, path, 1, pc::FileMode::read_only) != 0) return zm::bad_frame;
    struct stat st {};
    ::fstat(file.fd, &st);
    int64_t size_bytes = st.st_size;
    // Name, then "size mtime mode serial files-left bytes-left" (octal time and mode).
    std::string info = name;
    info.push_back('\0');
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%lld %llo %o 0 %d %lld", (long long)size_bytes,
                  (unsigned long long)st.st_mtime, unsigned(st.st_mode & 0777) | 0100000,
                  files_left, (long long)bytes_left);
    info += numbers;
    info.push_back('\0');

    progress_begin(session_, name, uint64_t(size_bytes));
    skipped_ = false;
    int result = zm::timed_out;
    for (int attempt = 0; attempt < tries; ++attempt) {
        link.send_binary_header(Header::flags(zm::zfile, options_.resume ? zm::zcresum : zm::zcbin),
                                crc32_);
        link.send_data(reinterpret_cast<const uint8_t*>(info.data()), info.size(), zm::zcrcw,
                       crc32_);
        Header h;
        int got;
        int inits = 0;
        do {
            got = link.get_header(h, answer_ms);
            // A late answer to something before; one ZRINIT is often the receiver's second
            // answer to our greeting, crossing this ZFILE.
        } while (got == zm::zack || (got == zm::zrinit && ++inits == 1));
        if (is_fatal(got)) {
            result = got;
            break;
        }
        if (got == zm::zrpos) {
            uint32_t position = h.position();
            if (int64_t(position) > size_bytes) position = uint32_t(size_bytes);
            session_.resumed_from = position;
            show(position, true);
            result = stream(file, position, size_bytes);
            break;
        }
        if (got == zm::zskip) {
            skipped_ = true;
            result = 0;
            break;
        }
        if (got == zm::zabort || got == zm::zferr || got == zm::zfin) {
            result = zm::remote_cancel;
            break;
        }
        if (got == zm::zcrc) {
            // The receiver compares its copy: the CRC-32 of our first ZP bytes (all when 0).
            link.send_hex_header(Header::at(zm::zcrc, zm::file_crc32(file, h.position())));
            --attempt;
            continue;
        }
        ++errors_;
    }
    pc::file_close(file);
    session_file_ends(session_, result == 0 && !skipped_);
    if (skipped_) any_skipped = true;
    return result;
}

int Sender::read_back_channel(uint32_t& acked, uint32_t& restart_at) {
    for (;;) {
        int c = link.get_byte(0);
        if (c == zm::timed_out) return 0;
        if (is_fatal(c)) return c;
        if (c != zm::zpad) continue;
        link.push_back(c);
        Header h;
        int got = link.get_header(h, 1000);
        if (is_fatal(got)) return got;
        if (got == zm::zack && h.position() > acked) acked = h.position();
        if (got == zm::zrpos) {
            restart_at = h.position();
            return 1;
        }
        if (got == zm::zabort || got == zm::zferr || got == zm::zfin) return zm::remote_cancel;
        if (got == zm::zskip) {
            skipped_ = true;
            return 2;
        }
    }
}

int Sender::stream(pc::RecordFile& file, uint32_t position, int64_t size_bytes) {
    uint32_t acked = position;
    int eof_tries = 0;
    int clean = 0;
    for (;;) {
        // One burst from position: ZDATA, subpackets, ZEOF at the end.
        link.send_binary_header(Header::at(zm::zdata, position), crc32_);
        uint32_t quarter = options_.window_bytes / 4;
        uint32_t next_query = position + quarter;
        uint32_t restart_at = position;
        bool restart = false;
        for (;;) {
            int polled = link.poll_keys_and_carrier();
            if (polled) return polled;
            size_t n = 0;
            if (read_file_at(file, position, data_.data(), subpacket_, n) != 0)
                return zm::bad_frame;
            bool at_end = int64_t(position + n) >= size_bytes || n < subpacket_;
            uint32_t after = position + uint32_t(n);
            uint32_t in_flight = after - acked;
            uint8_t end = zm::zcrcg;
            if (at_end)
                end = zm::zcrce;
            else if ((receiver_buffer_ && in_flight + subpacket_ > receiver_buffer_) ||
                     (options_.window_bytes && in_flight >= options_.window_bytes))
                end = zm::zcrcw;
            else if (quarter && after >= next_query) {
                end = zm::zcrcq;
                next_query = after + quarter;
            }
            link.send_data(data_.data(), n, end, crc32_);
            position = after;
            show(position);
            if (++clean >= clean_run_to_grow && subpacket_ < largest_subpacket) {
                subpacket_ *= 2;
                clean = 0;
            }
            if (end == zm::zcrcw) {
                // Wait for the acknowledgement of everything sent.
                for (int wait = 0;; ++wait) {
                    Header h;
                    int got = link.get_header(h, answer_ms);
                    if (is_fatal(got)) return got;
                    if (got == zm::zack && h.position() >= position) {
                        acked = h.position();
                        break;
                    }
                    if (got == zm::zrpos) {
                        restart_at = h.position();
                        restart = true;
                        break;
                    }
                    if (got == zm::zskip) {
                        skipped_ = true;
                        return 0;
                    }
                    if (got == zm::zabort || got == zm::zferr) return zm::remote_cancel;
                    if (wait >= tries) return zm::timed_out;
                    if (got == zm::timed_out) {
                        // Lost on the way: send again from what is known to have arrived.
                        restart_at = acked;
                        restart = true;
                        ++errors_;
                        break;
                    }
                }
                if (restart) break;
                link.send_binary_header(Header::at(zm::zdata, position), crc32_);
                continue;
            }
            int back = read_back_channel(acked, restart_at);
            if (back < 0) return back;
            if (back == 2) return 0;
            if (back == 1) {
                restart = true;
                break;
            }
            if (at_end) break;
        }
        if (!restart) {
            // The end: ZEOF, answered by ZRINIT when the receiver has it all.
            link.send_binary_header(Header::at(zm::zeof, position), crc32_);
            for (;;) {
                Header h;
                int got = link.get_header(h, eof_answer_ms);
                if (is_fatal(got)) return got;
                if (got == zm::zskip) skipped_ = true;
                if (got == zm::zrinit || got == zm::zskip) return 0;
                if (got == zm::zrpos) {
                    restart_at = h.position();
                    restart = true;
                    break;
                }
                if (got == zm::zabort || got == zm::zferr || got == zm::zfin)
                    return zm::remote_cancel;
                if (got == zm::zack) continue;
                if (++eof_tries > tries) return zm::timed_out;
                if (got == zm::timed_out) {
                    // A receiver that lost a header in the stream ignores a ZEOF for a place
                    // it has not reached: send again from what it has acknowledged.
                    restart_at = acked;
                    break;
                }
                link.send_binary_header(Header::at(zm::zeof, position), crc32_);
            }
        }
        // The receiver missed something: drop what still waits in the send ring (the serial
        // driver's) and go back.
        com_clear_send();
        ++errors_;
        clean = 0;
        if (subpacket_ > smallest_subpacket) subpacket_ /= 2;
        if (int64_t(restart_at) > size_bytes) restart_at = uint32_t(size_bytes);
        position = restart_at;
        if (restart_at > acked) acked = restart_at;
        show(position);
    }
}

void Sender::finish() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        link.send_hex_header(Header{zm::zfin, {}});
        Header h;
        int got = link.get_header(h, 5000);
        if (got == zm::zfin) break;
        if (is_fatal(got)) return;
    }
    link.send_raw('O');
    link.send_raw('O');
}

} // namespace

ZmodemResult zmodem_send(Session& session, const ZmodemOptions& options) {
    Sender sender(session, options);
    int got = sender.start();
    int64_t bytes_left = 0;
    std::vector<int64_t> sizes;
    for (const std::string& path : session.files) {
        struct stat st {};
        sizes.push_back(::stat(path.c_str(), &st) == 0 ? st.st_size : 0);
        bytes_left += sizes.back();
    }
    for (size_t i = 0; got == 0 && i < session.files.size(); ++i) {
        got = sender.send_file(session.files[i], base_name(session.files[i]),
                               int(session.files.size() - i), bytes_left);
        bytes_left -= sizes[i];
    }
    if (got == 0) {
        sender.finish();
        return sender.any_skipped ? ZmodemResult::skipped : ZmodemResult::ok;
    }
    if (got != zm::remote_cancel && got != zm::carrier_lost) sender.link.send_cancel();
    return result_of(got);
}

} // namespace ostrel
