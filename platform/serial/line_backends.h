// The host line back ends behind make_line_backend (line.h), and the descriptor plumbing they
// share. Used by the line_*.cpp files only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// The base of the back ends that are a plain byte stream (tcp, pty, exec): the line format,
// DTR and break mean nothing to them; DSR and DCD are on while carrier() is true. RTS is kept
// for the far ends that follow it (rts_on()).
class PlainLineBackend : public LineBackend {
  public:
    void set_format(const LineFormat&) override {}
    void set_dtr(bool) override {}
    void set_rts(bool on) override {
        bool rose = on && !rts_;
        rts_ = on;
        if (rose) changed(); // what the far end held back may come now
    }
    void set_break(bool) override {}
    ModemLines modem_lines() override {
        ModemLines lines;
        lines.dsr = lines.dcd = carrier();
        return lines;
    }

  protected:
    virtual bool carrier() const = 0;
    // The pty and exec: far ends start with the program, before its driver serves the UART.
    // They send only while RTS is on, as over a cable with RTS/CTS flow control: what they
    // write before waits in the back end's buffer (then in the kernel's) and is not lost to a
    // receiver nobody reads.
    bool rts_on() const { return rts_; }

  private:
    bool rts_ = false;
};

} // namespace pc
