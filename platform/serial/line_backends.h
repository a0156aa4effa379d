// The host line back ends behind make_line_backend (line.h), and the descriptor plumbing they
// share. Used by the line_*.cpp files only.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/serial/fd_stream.h"
#include "platform/serial/line.h"

namespace pc {

// Each returns null with a one-line reason in *error when the setting cannot be used; port
// ("COM1") names the line in the notices the back end gives.
// A serial device at path; direct: a cable without modem (carrier always present).
std::unique_ptr<LineBackend> make_device_line(std::string_view path, bool direct,
                                              std::string* error, std::string_view port);
// Sets the device's speed to exactly rate_bps, a standard rate or not (termios2, BOTHER).
// Returns false with errno set when the device refuses it.
bool set_device_rate(int fd, uint32_t rate_bps);
// HOST:PORT (the text after "tcp:").
std::unique_ptr<LineBackend> make_tcp_line(std::string_view address, std::string* error,
                                           std::string_view port);
// PATH of the symbolic link to create, or empty (the text after "pty:").
std::unique_ptr<LineBackend> make_pty_line(std::string_view link_path, std::string* error,
                                           std::string_view port);
// The shell command (the text after "exec:").
std::unique_ptr<LineBackend> make_exec_line(std::string_view command, std::string* error,
                                            std::string_view port);

// One character time of format in ns (0 without a rate): how long after its arrival a pty's
// reader thread tells of new input (FdStream::set_announce_delay_ns).
uint64_t char_time_ns(const LineFormat& format);

// Closing a pty's master throws away what the program on its slave side has not read yet. Before
// the close, this waits (the host asleep) while that program still has bytes to take, or output
// of stream is still to be written to the master, at most max_wait_us.
void let_far_end_read(int master, FdStream& stream, uint64_t max_wait_us);

// The base of the back ends that are a plain byte stream (tcp, pty, exec): DTR and break mean
// nothing to them; DSR and DCD are on while carrier() is true. When the far end goes, the
// carrier stays on until the first tail_bytes of what it sent before, already in the back end,
// have crossed the UART: a peer's last answer written just before it exits (lrzsz's final ACK)
// is read before the carrier falls, as a modem passes on the characters it has before it hangs
// up. Only that many, and for at most tail_hold_us: a far end that wrote ahead of the line rate
// into a pty is cut off where the line is. RTS is kept for the far ends that follow it (rts_on()).
class PlainLineBackend : public LineBackend {
  public:
    static constexpr size_t tail_bytes = 16;
    static constexpr uint64_t tail_hold_us = 2'000'000;

    void set_format(const LineFormat& format) override { char_ns_ = char_time_ns(format); }
    void set_dtr(bool) override {}
    void set_rts(bool on) override {
        bool rose = on && !rts_;
        rts_ = on;
        if (rose) changed(); // what the far end held back may come now
    }
    void set_break(bool) override {}
    ModemLines modem_lines() override {
        bool up = carrier();
        if (up) {
            gone_ = false;
            tail_left_ = 0;
            tail_end_us_ = 0;
        } else if (!gone_) {
            gone_ = true;
            tail_left_ = std::min(available(), tail_bytes);
            if (tail_left_ > 0) {
                tail_end_us_ = now_us() + tail_hold_us; // unless it is through sooner
                carrier_timer_.arm_at(tail_end_us_);
            }
        }
        if (tail_left_ > 0 && now_us() >= tail_end_us_) tail_left_ = 0;
        ModemLines lines;
        lines.dsr = lines.dcd = up || tail_left_ > 0 || now_us() < tail_end_us_;
        return lines;
    }

  protected:
    virtual bool carrier() const = 0;
    // The pty and exec: far ends start with the program, before its driver serves the UART.
    // They send only while RTS is on, as over a cable with RTS/CTS flow control: what they
    // write before waits in the back end's buffer (then in the kernel's) and is not lost to a
    // receiver nobody reads.
    bool rts_on() const { return rts_; }
    // read() passes what it took through this: once the tail is taken, the carrier falls when
    // its last character is over.
    size_t taken(size_t n) {
        if (tail_left_ > 0) {
            tail_left_ -= std::min(n, tail_left_);
            if (tail_left_ == 0) {
                tail_end_us_ = now_us() + (char_ns_ + 999) / 1000 + 1;
                carrier_timer_.arm_at(tail_end_us_);
            }
        }
        return n;
    }

  private:
    bool rts_ = false;
    uint64_t char_ns_ = 0;
    bool gone_ = false;    // the far end's going has been seen
    size_t tail_left_ = 0; // bytes of its tail still to cross the UART
    uint64_t tail_end_us_ = 0;
    Timer carrier_timer_{[this] { changed(); }};
};

} // namespace pc
