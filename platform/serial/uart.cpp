// The emulated 8250/16450 UART: one IoDevice per mapped COM port, its line side a LineBackend.
//
// This is a 16450: no FIFOs, IIR bits 3..7 always read 0 and writes to base + 2 (the 16550's
// FIFO control register) are ignored.
//
// Timing: a character occupies the wire for bits_per_char * divisor / 115200 seconds in each
// direction. The transmitter has a holding register (THR) and a shift register: a byte written
// to THR moves to the shift register at once when that is idle, so THR empties again and the
// next byte can be queued while the first is on the wire. The receiver takes the next byte of
// the back end's buffer when it is idle and puts it into RBR when the character time ends; a
// byte that finds RBR still full overwrites it and sets the overrun bit, as the chip does.
//
// Pacing keeps to the nominal schedule: when the event loop serves a character timer late, the
// next character still starts where the previous one ended, so the long-run rate equals the
// line rate. A character is never delivered before its time, so a host burst arrives no faster
// than a real line would carry it. After each character the UART delivers pending interrupts at
// once (when the program has interrupts enabled), so the driver's handler sees every byte even
// when several character times end within one pass of the event loop.
//
// Batches: while a line streams, the host is woken once for several characters, not for each.
// Every character whose time has ended by a wake-up is served then, in order, each with its
// interrupt and dated at its own line time, so the program sees the same bytes at the same line
// times, only gathered. Receiving, a wake-up is put off over the bytes the back end already holds
// (up to batch_window_ns) while the handler takes each byte as it comes; the last byte of a
// burst, and a first byte after a quiet line, are served at their own time. A program that polls
// RBR instead gets every byte at its time. Sending, a character's end is served together with the
// next one's when the handler has already refilled THR, so the host is woken once for two; while
// the handler keeps refilling, the bytes sent are handed to the back end in one call once the
// oldest has waited batch_window_ns, and the rest of a stream as soon as no next byte is known:
// the last byte of a stream, a single byte and polled bytes go at their time.
#include "platform/serial/uart.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/core/host_title.h"
#include "platform/core/pic.h"
#include "platform/cpu.h"
#include "platform/ports.h"
#include "platform/uart_regs.h"

namespace pc {
namespace {

// Late timers are caught up to the nominal schedule, but never by more than this: a process
// that was stopped for a while does not pour a burst of old character times onto the line.
constexpr uint64_t max_catch_up_ns = 50'000'000;
// The longest a received byte waits to be served with the ones after it, and a sent byte to be
// handed over with the ones after it.
constexpr uint64_t batch_window_ns = 8'000'000;

uint64_t now_ns() {
    return now_us() * 1000;
}

void refresh_irq_line(int irq);

class Uart final : public IoDevice {
  public:
    Uart(int port, std::unique_ptr<LineBackend> line)
        : port_(port), base_(uart::com_base[port]), irq_(uart::com_irq[port]),
          line_(std::move(line)) {
        line_->on_change = [this] { line_changed(); };
        line_->set_format(format());
        line_->set_dtr(false);
        line_->set_rts(false);
        line_->set_break(false);
        msr_ = status_lines();
        io_map(base_, uart::register_count, this);
    }

    ~Uart() override {
        flush_sent();
        io_unmap(base_);
        tx_timer_.cancel();
        rx_timer_.cancel();
        irq_level_ = false;
        if (line_) line_->on_change = nullptr;
    }

    int irq() const { return irq_; }
    bool irq_level() const { return irq_level_; }
    LineBackend* line() const { return line_.get(); }

    uint8_t io_read(uint16_t offset) override {
        switch (offset) {
        case uart::rbr:
            if (lcr_ & uart::lcr_dlab) return dll_;
            return read_rbr();
        case uart::ier:
            if (lcr_ & uart::lcr_dlab) return dlm_;
            return ier_;
        case uart::iir:
            return read_iir();
        case uart::lcr:
            return lcr_;
        case uart::mcr:
            return mcr_;
        case uart::lsr:
            return read_lsr();
        case uart::msr:
            return read_msr();
        default:
            return scr_;
        }
    }

    void io_write(uint16_t offset, uint8_t value) override {
        switch (offset) {
        case uart::thr:
            if (lcr_ & uart::lcr_dlab) {
                dll_ = value;
                format_changed();
            } else {
                write_thr(value);
            }
            break;
        case uart::ier:
            if (lcr_ & uart::lcr_dlab) {
                dlm_ = value;
                format_changed();
            } else {
                write_ier(value);
            }
            break;
        case uart::fcr:
            break; // FIFO control of a 16550: not on this chip
        case uart::lcr:
            write_lcr(value);
            break;
        case uart::mcr:
            write_mcr(value);
            break;
        case uart::lsr:
        case uart::msr:
            break; // status registers are read-only here
        default:
            scr_ = value;
            break;
        }
    }

  private:
    uint16_t divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }

    LineFormat format() const {
        LineFormat f;
        f.rate_bps = divisor() ? uart::divisor_clock_hz / divisor() : 0;
        f.data_bits = 5 + (lcr_ & uart::lcr_word_mask);
        if (!(lcr_ & uart::lcr_parity)) {
            f.parity = 'N';
        } else if (lcr_ & uart::lcr_stick) {
            f.parity = (lcr_ & uart::lcr_even) ? 'S' : 'M';
        } else {
            f.parity = (lcr_ & uart::lcr_even) ? 'E' : 'O';
        }
        f.stop_bits = (lcr_ & uart::lcr_two_stop) ? 2 : 1;
        return f;
    }

    // Time of one character on the wire; 0 when the divisor is 0 (no baud clock: nothing moves).
    uint64_t char_ns() const {
        return static_cast<uint64_t>(format().bits_per_char()) * divisor() * 1'000'000'000ull /
               uart::divisor_clock_hz;
    }

    uint8_t data_mask() const {
        return static_cast<uint8_t>(0xFF >> (uart::lcr_word_mask - (lcr_ & uart::lcr_word_mask)));
    }

    // ---- interrupts

    bool line_status_pending() const { return (ier_ & uart::ier_line) && overrun_; }
    bool rx_pending() const { return (ier_ & uart::ier_rx) && data_ready_; }
    bool thre_pending() const { return (ier_ & uart::ier_thre) && thre_flag_; }
    bool modem_pending() const { return (ier_ & uart::ier_modem) && (msr_ & uart::msr_deltas); }

    void update_irq() {
        bool level = (mcr_ & uart::mcr_out2) &&
                     (line_status_pending() || rx_pending() || thre_pending() || modem_pending());
        if (level != irq_level_) {
            irq_level_ = level;
            refresh_irq_line(irq_);
        }
    }

    // After a change the program should see now: raise the line and let the handler run.
    // Called only from the event loop (character timers, line changes: line.h), never inside a
    // register access.
    void signal() {
        update_irq();
        if (irq_level_) deliver_interrupts();
    }

    uint8_t read_iir() {
        uint8_t value = uart::iir_none;
        if (line_status_pending()) {
            value = uart::iir_line;
        } else if (rx_pending()) {
            value = uart::iir_rx;
        } else if (thre_pending()) {
            value = uart::iir_thre;
            thre_flag_ = false; // reading IIR clears it when it is the one reported
        } else if (modem_pending()) {
            value = uart::iir_modem;
        }
        update_irq();
        return value;
    }

    void write_ier(uint8_t value) {
        uint8_t old = ier_;
        ier_ = value & uart::ier_all;
        // Enabling the transmit interrupt on an empty holding register raises it at once.
        if ((ier_ & uart::ier_thre) && !(old & uart::ier_thre) && !thr_full_) thre_flag_ = true;
        update_irq();
    }

    // ---- transmitter

    void write_thr(uint8_t value) {
        thr_ = value & data_mask();
        thr_full_ = true;
        // Written by a handler that runs as a character ends: written when it ended, however
        // late the event loop served that moment.
        thr_written_ns_ = event_ns_ ? event_ns_ : now_ns();
        thre_flag_ = false;
        start_tx();
        update_irq();
    }

    // Moves THR into the shift register when that is idle and the baud clock runs. Returns true
    // when a character started.
    bool load_tx(uint64_t now) {
        if (tx_busy_ || !thr_full_) return false;
        uint64_t length = char_ns();
        if (length == 0) return false;
        uint64_t start = std::max(thr_written_ns_, tx_free_ns_);
        if (start + max_catch_up_ns < now) start = now - max_catch_up_ns;
        tsr_ = thr_;
        thr_full_ = false;
        thre_flag_ = true;
        tx_busy_ = true;
        tx_end_ns_ = start + length;
        return true;
    }

    void start_tx() {
        if (load_tx(now_ns()) && !serving_tx_) arm_tx(false);
    }

    // Wakes for the end of the character on the wire, or, when the handler has already put the
    // next one into THR, for the end of that one.
    void arm_tx(bool refilled_by_handler) {
        uint64_t wake_ns = tx_end_ns_;
        if (refilled_by_handler && thr_full_) wake_ns += char_ns();
        tx_timer_.arm_at((wake_ns + 999) / 1000);
    }

    // Runs fn as the moment when_ns of the line: register writes it causes are dated then.
    template <class Fn> void at_line_time(uint64_t when_ns, Fn fn) {
        uint64_t outer = event_ns_;
        event_ns_ = when_ns;
        fn();
        event_ns_ = outer;
    }

    // Serves every character end that is due, then hands what left the UART to the back end.
    void tx_done() {
        const uint64_t now = now_ns();
        serving_tx_ = true;
        bool refilled = false;
        do {
            at_line_time(tx_end_ns_, [this, now] { tx_end(now); });
            refilled = thr_full_; // written by the handler while the next character is on the wire
        } while (tx_busy_ && tx_end_ns_ <= now);
        serving_tx_ = false;
        // While the handler keeps the stream going, sent bytes are held up to the batch window;
        // the rest of a stream goes as soon as no next byte is known, its last byte at its time.
        if (!(tx_busy_ && refilled) || sent_first_ns_ + batch_window_ns <= now) flush_sent();
        if (tx_busy_) arm_tx(refilled);
    }

    void tx_end(uint64_t now) {
        tx_busy_ = false;
        tx_free_ns_ = tx_end_ns_;
        if (mcr_ & uart::mcr_loop) {
            receive(tsr_, tx_end_ns_);
        } else if (!(lcr_ & uart::lcr_break)) {
            if (sent_count_ == 0) sent_first_ns_ = tx_end_ns_;
            sent_[sent_count_++] = tsr_;
            if (sent_count_ == sizeof sent_) flush_sent();
        }
        load_tx(now);
        signal();
    }

    void flush_sent() {
        if (sent_count_ == 0) return;
        size_t n = sent_count_;
        sent_count_ = 0;
        line_->write_bytes(sent_, n);
    }

    // ---- receiver

    void receive(uint8_t byte, uint64_t when_ns) {
        if (data_ready_) overrun_ = true; // RBR not read in time: the old byte is lost
        rbr_ = byte & data_mask();
        data_ready_ = true;
        rx_free_ns_ = std::max(rx_free_ns_, when_ns);
    }

    uint8_t read_rbr() {
        uint8_t value = rbr_;
        data_ready_ = false;
        update_irq();
        return value;
    }

    // Takes the next byte from the back end if the receiver is idle. `nominal` is set when the
    // previous character has just ended, so this one starts right where it ended. Returns true
    // when a character started.
    bool load_rx(bool nominal, uint64_t now) {
        if (rx_busy_ || (mcr_ & uart::mcr_loop)) return false;
        uint64_t length = char_ns();
        if (length == 0) return false;
        uint8_t byte;
        if (line_->read(&byte, 1) == 0) return false;
        uint64_t start = nominal ? rx_free_ns_ : std::max(now, rx_free_ns_);
        if (start + max_catch_up_ns < now) start = now - max_catch_up_ns;
        rx_byte_ = byte;
        rx_busy_ = true;
        rx_end_ns_ = start + length;
        return true;
    }

    void start_rx() {
        if (load_rx(false, now_ns())) arm_rx(false);
    }

    // Wakes for the end of the character on the wire, or, while the handler keeps up, for the
    // end of a later one of the bytes already waiting in the back end.
    void arm_rx(bool handler_keeps_up) {
        uint64_t wake_ns = rx_end_ns_;
        if (handler_keeps_up) {
            uint64_t length = char_ns();
            wake_ns += std::min<uint64_t>(line_->available(), batch_window_ns / length) * length;
        }
        rx_timer_.arm_at((wake_ns + 999) / 1000);
    }

    // Serves every received character that is due, while the handler takes each from RBR.
    void rx_done() {
        const uint64_t now = now_ns();
        for (;;) {
            at_line_time(rx_end_ns_, [this] { rx_end(); });
            bool kept_up = !data_ready_;
            if (!load_rx(true, now)) return;
            if (!kept_up || rx_end_ns_ > now) {
                arm_rx(kept_up);
                return;
            }
        }
    }

    void rx_end() {
        rx_busy_ = false;
        receive(rx_byte_, rx_end_ns_);
        signal();
    }

    uint8_t read_lsr() {
        uint8_t value = 0;
        if (data_ready_) value |= uart::lsr_dr;
        if (overrun_) value |= uart::lsr_oe;
        if (!thr_full_) value |= uart::lsr_thre;
        if (!thr_full_ && !tx_busy_) value |= uart::lsr_temt;
        overrun_ = false;
        update_irq();
        return value;
    }

    // ---- line and modem control

    void write_lcr(uint8_t value) {
        flush_sent(); // what was sent before a break or a new format leaves first
        uint8_t old = lcr_;
        lcr_ = value;
        if ((old ^ value) & uart::lcr_break) line_->set_break(value & uart::lcr_break);
        if ((old ^ value) & uart::lcr_format_mask) format_changed();
    }

    void format_changed() {
        flush_sent();
        line_->set_format(format());
        LineFormat f = format();
        host_title_line_format(port_, f.rate_bps, f.data_bits, f.parity, f.stop_bits);
        // A divisor that was 0 may now let waiting bytes move; they start now, not when they
        // were written.
        if (stopped_ && char_ns() != 0) {
            uint64_t now = now_ns();
            thr_written_ns_ = std::max(thr_written_ns_, now);
            tx_free_ns_ = std::max(tx_free_ns_, now);
            rx_free_ns_ = std::max(rx_free_ns_, now);
        }
        stopped_ = char_ns() == 0;
        start_tx();
        start_rx();
        update_irq();
    }

    void write_mcr(uint8_t value) {
        flush_sent();
        uint8_t old = mcr_;
        mcr_ = value & uart::mcr_mask;
        bool loop = mcr_ & uart::mcr_loop;
        bool old_loop = old & uart::mcr_loop;
        // In loopback the modem control outputs are held inactive.
        bool dtr = (mcr_ & uart::mcr_dtr) && !loop, old_dtr = (old & uart::mcr_dtr) && !old_loop;
        bool rts = (mcr_ & uart::mcr_rts) && !loop, old_rts = (old & uart::mcr_rts) && !old_loop;
        if (dtr != old_dtr) line_->set_dtr(dtr);
        if (rts != old_rts) line_->set_rts(rts);
        refresh_msr();
        if (old_loop && !loop) start_rx();
        update_irq();
    }

    uint8_t status_lines() {
        uint8_t lines = 0;
        if (mcr_ & uart::mcr_loop) {
            if (mcr_ & uart::mcr_rts) lines |= uart::msr_cts;
            if (mcr_ & uart::mcr_dtr) lines |= uart::msr_dsr;
            if (mcr_ & uart::mcr_out1) lines |= uart::msr_ri;
            if (mcr_ & uart::mcr_out2) lines |= uart::msr_dcd;
        } else {
            ModemLines m = line_->modem_lines();
            if (m.cts) lines |= uart::msr_cts;
            if (m.dsr) lines |= uart::msr_dsr;
            if (m.ri) lines |= uart::msr_ri;
            if (m.dcd) lines |= uart::msr_dcd;
        }
        return lines;
    }

    // Samples the status lines and sets the delta bits for what changed.
    void refresh_msr() {
        uint8_t now = status_lines();
        uint8_t old = msr_ & uart::msr_lines;
        uint8_t delta = msr_ & uart::msr_deltas;
        if ((now ^ old) & uart::msr_cts) delta |= uart::msr_dcts;
        if ((now ^ old) & uart::msr_dsr) delta |= uart::msr_ddsr;
        if ((old & uart::msr_ri) && !(now & uart::msr_ri)) delta |= uart::msr_teri;
        if ((now ^ old) & uart::msr_dcd) delta |= uart::msr_ddcd;
        msr_ = now | delta;
        host_title_line_carrier(port_, now & uart::msr_dcd);
    }

    uint8_t read_msr() {
        refresh_msr();
        uint8_t value = msr_;
        msr_ &= uart::msr_lines;
        update_irq();
        return value;
    }

    void line_changed() {
        refresh_msr();
        if (!rx_busy_) start_rx();
        signal();
    }

    int port_;
    uint16_t base_;
    int irq_;
    std::unique_ptr<LineBackend> line_;

    // Registers as a BIOS leaves them: 9600 bps, 8 data bits, no parity, 1 stop bit.
    uint8_t dll_ = 12, dlm_ = 0, ier_ = 0, lcr_ = uart::lcr_8_bits, mcr_ = 0, msr_ = 0, scr_ = 0;
    uint8_t rbr_ = 0, thr_ = 0, tsr_ = 0, rx_byte_ = 0;
    bool data_ready_ = false, overrun_ = false, thr_full_ = false, thre_flag_ = false;
    bool tx_busy_ = false, rx_busy_ = false, irq_level_ = false;
    bool stopped_ = false;    // the divisor is 0: no baud clock
    bool serving_tx_ = false; // inside tx_done: it arms the timer once its batch is served
    uint64_t event_ns_ = 0;   // line time of the character end being served, 0 outside
    uint64_t thr_written_ns_ = 0, tx_free_ns_ = 0, tx_end_ns_ = 0;
    uint64_t rx_free_ns_ = 0, rx_end_ns_ = 0;
    uint8_t sent_[256]; // characters that left the UART in this batch, not yet handed over
    size_t sent_count_ = 0;
    uint64_t sent_first_ns_ = 0; // line time the first of them left
    Timer tx_timer_{[this] { tx_done(); }};
    Timer rx_timer_{[this] { rx_done(); }};
};

// Never destroyed by static destruction: the ports are released by an exit handler that runs
// while the event loop and the port table still exist.
Uart* uarts[5];

void release_ports() {
    for (int n = 1; n <= 4; ++n) {
        delete uarts[n];
        uarts[n] = nullptr;
    }
}

// Ports 1 and 3 (and 2 and 4) share an IRQ line: its level is raised while either drives it.
void refresh_irq_line(int irq) {
    bool level = false;
    for (int n = 1; n <= 4; ++n)
        if (uarts[n] && uarts[n]->irq() == irq && uarts[n]->irq_level()) level = true;
    pic_set_irq(irq, level);
}

} // namespace

void uart_attach(int port, std::unique_ptr<LineBackend> line) {
    if (port < 1 || port > 4) return;
    if (uarts[port]) {
        int irq = uarts[port]->irq();
        delete uarts[port];
        uarts[port] = nullptr;
        refresh_irq_line(irq);
    }
    if (!line) return;
    uarts[port] = new Uart(port, std::move(line));
    // Registered after the first port is mapped, so it runs before the port table and the event
    // loop are destroyed: back ends end their children and remove their links.
    static bool release_registered = false;
    if (!release_registered) {
        release_registered = true;
        std::atexit(release_ports);
    }
}

LineBackend* uart_line(int port) {
    if (port < 1 || port > 4 || !uarts[port]) return nullptr;
    return uarts[port]->line();
}

} // namespace pc
