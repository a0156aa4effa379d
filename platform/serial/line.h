// Host line back ends: what is at the far end of an emulated UART.
//
// The UART model (uart.h) knows nothing about what is attached; it talks to one LineBackend.
// Host setting per port, COM1..COM4:
//   /dev/ttyUSB0, /dev/ttyS0, ...   a real serial device (termios with the programmed speed and
//                                   format; DTR through the modem-control lines; carrier from
//                                   the device; break as a real break). Append ",direct" for a
//                                   cable without modem: carrier always present. A device that
//                                   goes away is waited for and opened again when it comes back.
//   tcp:HOST:PORT                   raw TCP as a null-modem cable, connected when DTR first
//                                   rises; carrier while connected
//                                   (tcp:[IPV6-ADDRESS]:PORT; PORT 1..65535)
//   pty  or  pty:PATH               a new pseudo-terminal, its path told on standard error before
//                                   the screen starts; with PATH a symbolic link to it; carrier
//                                   while the other side has it open; sends while RTS is on
//   ...,RATE                        after a device, tcp: or pty setting (with ",direct" in any
//                                   order): the line runs at RATE bits per second (50 to
//                                   4000000) whatever divisor the program writes
//   exec:COMMAND                    /bin/sh -c COMMAND on a pty set as a terminal line starts
//                                   (stty sane; raw mode is the command's to set); stderr kept off
//                                   the screen; carrier while it runs; sends while RTS is on
//   modem                           the built-in Hayes modem (modem/README.md)
//   unset                           no UART at that port
//
// Data flow: the back end reads eagerly from the host into its own buffer (so a peer that
// flushes its output after writing loses nothing) and the UART takes bytes from it at the line
// rate. Bytes the UART sends are handed over at or after the end of their character time, at
// most 8 ms after it; those of one batch of the event loop together.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/events.h"

namespace pc {

struct LineFormat {
    uint32_t rate_bps = 0; // 115200 / divisor (0 while the divisor is 0)
    int data_bits = 8;     // 5..8
    char parity = 'N';     // N, E, O, M (mark), S (space)
    int stop_bits = 1;     // 1 or 2 (1.5 with 5 data bits counts as 2)
    // Bits per character on the wire: start + data + parity + stop.
    int bits_per_char() const { return 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits; }
};

// Modem status lines as the UART's MSR sees them.
struct ModemLines {
    bool cts = true, dsr = true, ri = false, dcd = false;
};

struct LineBackend {
    LineBackend()
        : change_timer_([this] {
              if (on_change) on_change();
          }) {}
    virtual ~LineBackend() = default;
    // Format the driver programmed (called whenever divisor or LCR change).
    virtual void set_format(const LineFormat& format) = 0;
    // MCR outputs.
    virtual void set_dtr(bool on) = 0;
    virtual void set_rts(bool on) = 0;
    // LCR bit 6.
    virtual void set_break(bool on) = 0;
    virtual ModemLines modem_lines() = 0;
    // Host -> PC: takes up to max buffered bytes (never blocks). Returns the count.
    virtual size_t read(uint8_t* buffer, size_t max) = 0;
    // PC -> host: one character that has left the UART (never blocks; the back end buffers).
    virtual void write(uint8_t byte) = 0;
    // PC -> host: the characters that left the UART by one moment of the event loop, in order,
    // handed over together (a descriptor back end writes them with one system call).
    virtual void write_bytes(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i)
            write(data[i]);
    }
    // Host -> PC: bytes read() would give now (the UART serves a burst of them at one wake-up
    // while the program's handler keeps up). 0 when the back end cannot tell.
    virtual size_t available() const { return 0; }
    // Host -> PC: when the byte read() would give next reached the host (now_us() * 1000), or 0
    // when the back end cannot tell. A receiver that was idle starts that character then, not
    // when the back end told of it.
    virtual uint64_t arrived_ns() const { return 0; }

    // The rate the host setting fixed (",RATE"), or 0. When set, the UART paces characters at
    // this rate and set_format() is given it, whatever divisor the program wrote.
    uint32_t fixed_rate_bps = 0;

    // Set by the UART once: the back end has new input or its modem lines changed, so the UART
    // samples the lines and schedules the next character. It runs only at a pass of the event
    // loop, never inside one of the calls above: the UART may be in the middle of a register
    // access, with the program's handler not to be run. Back ends report through changed(),
    // the one place that keeps this; a test standing in for the far end may call on_change
    // directly from outside the UART.
    std::function<void()> on_change;

  protected:
    // Reports new input or changed modem lines: on_change runs at the next pass of the event
    // loop, once for any number of reports before then.
    void changed() { change_timer_.arm_soon(); }

  private:
    Timer change_timer_;
};

// Makes the built-in modem for the setting "modem" (start-up sets it; without one, "modem" is
// refused): the back end, or null with the reason in *error.
using ModemFactory = std::unique_ptr<LineBackend> (*)(std::string* error);
void line_set_modem_factory(ModemFactory factory);

// Makes the back end for a COM setting (text as above) of the port named port ("COM1", used in
// the notices the back end gives). Returns null with a clear one-line reason in *error for a
// setting that cannot be used.
std::unique_ptr<LineBackend> make_line_backend(std::string_view setting, std::string* error,
                                               std::string_view port = "COM1");

// line itself, or line wrapped so that what passes is written to the files PC_LINE_LOG (every
// byte received, raw) and PC_LINE_TRACE (both directions and the line events, time-stamped)
// name, and the bytes received are told to a key script that waits for text (<until>). Null
// with a one-line reason in *error when a file cannot be opened.
std::unique_ptr<LineBackend> line_with_logs(std::string_view port,
                                            std::unique_ptr<LineBackend> line, std::string* error);
// Who is told the bytes every port receives (the key script registers itself as the program
// starts): wanted() says, as a line is made, whether it waits for text at all; received() gets
// the bytes.
void line_set_receive_watch(bool (*wanted)(), void (*received)(const uint8_t* data, size_t size));

} // namespace pc
