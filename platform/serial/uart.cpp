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
// (up to batch_window_ns, or while a screen is shown on the real clock up to the first character
// end at or after its next present slot, at most one present interval and max_slot_batch bytes
// away: the batch is served at the wake-up that presents it) while the handler takes each byte as
// it comes; the last byte of a burst, and a first byte after a quiet line, are served at their own
// time. A program that polls RBR instead gets every byte at its time. Sending, the wake-up at a
// character's end hands what is due to the back end in one call and, while the handler keeps THR
// filled, serves the character ends of the next batch window as well, in order, each with its
// interrupt and dated at its own line time (the handler refills THR as it would then, and the next
// end follows from that). Their bytes are held and handed over at the next wake-up, the end of the
// character after them, so none reaches the back end before its line time or more than
// batch_window_ns after it. The first byte after a quiet line, the last of a stream and polled
// bytes go at their time, and on a line whose character is longer than the window every byte does.
//
// Ending: DTR falls on the line, and the back end is let go at the end of the run, only after the
// bytes the holding and shift registers hold have left at their line times (never waiting more
// than max_line_hold_ns), as the chip keeps shifting them out whatever its driver does.
#include "platform/serial/uart.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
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
// While a screen is shown, received bytes wait for its next present slot, but no more of them
// than this (about 16 ms at 115200 bps): what a handler gets at once stays small beside a
// driver's receive ring.
constexpr uint64_t max_slot_batch = 192;

// The most the end of a run, or the fall of DTR, waits for the bytes the UART still holds.
constexpr uint64_t max_line_hold_ns = 2'000'000'000;

uint64_t now_ns() {
    return now_us() * 1000;
}

uint64_t ceil_us(uint64_t ns) {
    return (ns + 999) / 1000;
}

// Waits, the host asleep, until the clock reads when_ns (virtual time just moves on). Only for
// the end of a run, when nothing else is left to serve.
void sleep_until_ns(uint64_t when_ns) {
    if (clock_is_virtual()) {
        clock_advance_virtual_to(ceil_us(when_ns));
        return;
    }
    for (uint64_t now = now_ns(); now < when_ns; now = now_ns()) {
        uint64_t wait = when_ns - now;
        timespec t{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        nanosleep(&t, nullptr);
    }
}

void refresh_irq_line(int irq);

UartObserver observer{};

class Uart final : public IoDevice {
  public:
    Uart(int port, std::unique_ptr<LineBackend> line)
        : port_(port), base_(uart::com_base[port]), irq_(uart::com_irq[port]),
          line_(std::move(line)) {
        line_->on_change = [this] { line_changed(); };
        line_->set_format(format());
        line_->set_dtr(false);
        line_dtr_ = false;
        line_->set_rts(false);
        line_->set_break(false);
        msr_ = status_lines();
        io_map(base_, uart::register_count, this);
    }

    // limit_ns: the latest line time worth waiting for the bytes still on their way out.
    void release(uint64_t limit_ns) { finish_sending(limit_ns); }

    ~Uart() override {
        io_unmap(base_);
        tx_timer_.cancel();
        rx_timer_.cancel();
        dtr_timer_.cancel();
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
        f.rate_bps = line_->fixed_rate_bps ? line_->fixed_rate_bps
                     : divisor()           ? uart::divisor_clock_hz / divisor()
                                           : 0;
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
    // A rate the host setting fixed paces the line whatever the divisor.
    uint64_t char_ns() const {
        uint64_t bits = static_cast<uint64_t>(format().bits_per_char());
        if (line_->fixed_rate_bps) return bits * 1'000'000'000ull / line_->fixed_rate_bps;
        return bits * divisor() * 1'000'000'000ull / uart::divisor_clock_hz;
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
        // late (or early, in a batch) the event loop served that moment.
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
        if (load_tx(now_ns()) && !serving_tx_) arm_tx();
    }

    // Wakes for the end of the character on the wire (bytes held from the last batch are handed
    // over with it), or, with the wire idle, when the last held byte is due.
    void arm_tx() {
        uint64_t wake_ns;
        if (tx_busy_) {
            wake_ns = tx_end_ns_;
        } else if (held_count_ > 0) {
            wake_ns = held_ns_[held_count_ - 1];
        } else {
            tx_timer_.cancel();
            return;
        }
        if (held_count_ > 0) wake_ns = std::min(wake_ns, held_ns_[0] + batch_window_ns - 999);
        tx_timer_.arm_at(ceil_us(wake_ns));
    }

    // Runs fn as the moment when_ns of the line: register writes it causes are dated then.
    template <class Fn> void at_line_time(uint64_t when_ns, Fn fn) {
        uint64_t outer = event_ns_;
        event_ns_ = when_ns;
        fn();
        event_ns_ = outer;
    }

    // Serves every character end that is due and hands what left the UART to the back end; then,
    // while the handler keeps THR filled, serves the character ends of the next batch window at
    // their own line times and holds their bytes until the next wake-up.
    void tx_done() {
        const uint64_t now = now_ns();
        serving_tx_ = true;
        bool refilled = false;
        while (tx_busy_ && tx_end_ns_ <= now)
            refilled = serve_tx_end(now);
        flush_due(now);
        while (refilled && may_serve_ahead())
            refilled = serve_tx_end(now);
        serving_tx_ = false;
        arm_tx();
    }

    // Returns true when the handler refilled THR while the next character is on the wire.
    bool serve_tx_end(uint64_t now) {
        at_line_time(tx_end_ns_, [this, now] { tx_end(now, true); });
        return thr_full_;
    }

    // The character on the wire may end ahead of its time when the next one is known (THR full)
    // and the oldest byte held would still be handed over, at the end of that next character,
    // within the batch window of its line time. Loopback and break are served at their time.
    bool may_serve_ahead() const {
        if (!tx_busy_ || !thr_full_ || (mcr_ & uart::mcr_loop) || (lcr_ & uart::lcr_break))
            return false;
        if (held_count_ == held_capacity) return false;
        uint64_t oldest = held_count_ > 0 ? held_ns_[0] : tx_end_ns_;
        return ceil_us(tx_end_ns_ + char_ns()) * 1000 - oldest <= batch_window_ns;
    }

    void tx_end(uint64_t now, bool interrupts) {
        tx_busy_ = false;
        tx_free_ns_ = tx_end_ns_;
        if (mcr_ & uart::mcr_loop) {
            receive(tsr_, tx_end_ns_);
        } else if (!(lcr_ & uart::lcr_break)) {
            if (held_count_ == held_capacity) flush_due(now);
            if (held_count_ < held_capacity) {
                held_[held_count_] = tsr_;
                held_ns_[held_count_++] = tx_end_ns_;
            }
        }
        load_tx(now);
        if (interrupts) signal();
    }

    // Hands the held bytes whose line time has come to the back end, in one call.
    void flush_due(uint64_t now) {
        size_t n = 0;
        while (n < held_count_ && held_ns_[n] <= now)
            ++n;
        if (n == 0) return;
        line_->write_bytes(held_, n);
        std::copy(held_ + n, held_ + held_count_, held_);
        std::copy(held_ns_ + n, held_ns_ + held_count_, held_ns_);
        held_count_ -= n;
    }

    // Line time at which the transmitter has shifted out everything it holds now (0: nothing).
    uint64_t sending_ends_ns() const {
        uint64_t end = held_count_ > 0 ? held_ns_[held_count_ - 1] : 0;
        if (tx_busy_) end = tx_end_ns_ + (thr_full_ ? char_ns() : 0);
        return end;
    }

    // The driver is gone and no handler runs: the chip still shifts out what its holding and
    // shift registers hold, so those bytes leave at their line times (waited for here, but never
    // past limit_ns) before the line falls.
    void finish_sending(uint64_t limit_ns) {
        for (;;) {
            uint64_t next = UINT64_MAX;
            if (tx_busy_) next = tx_end_ns_;
            if (held_count_ > 0) next = std::min(next, held_ns_[0]);
            if (next == UINT64_MAX || next > limit_ns) break;
            sleep_until_ns(next);
            uint64_t now = std::max(now_ns(), next);
            while (tx_busy_ && tx_end_ns_ <= now)
                tx_end(now, false);
            flush_due(now);
        }
        held_count_ = 0;
        if (dtr_timer_.pending()) {
            dtr_timer_.cancel();
            drop_line_dtr();
        }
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
        // After a quiet line the character started when the byte reached the host, if the back
        // end knows (it may tell of it only when the character is over), at most one character
        // time ago.
        uint64_t from = now;
        if (!nominal) {
            uint64_t arrived = line_->arrived_ns();
            if (arrived != 0) from = std::clamp(arrived, now - std::min(now, length), now);
        }
        uint8_t byte;
        if (line_->read(&byte, 1) == 0) return false;
        uint64_t start = nominal ? rx_free_ns_ : std::max(from, rx_free_ns_);
        if (start + max_catch_up_ns < now) start = now - max_catch_up_ns;
        rx_byte_ = byte;
        rx_busy_ = true;
        rx_end_ns_ = start + length;
        return true;
    }

    void start_rx() {
        const uint64_t now = now_ns();
        if (load_rx(false, now)) arm_rx(false, now);
    }

    // Wakes for the end of the character on the wire, or, while the handler keeps up, for the
    // end of a later one of the bytes already waiting in the back end: the last within the batch
    // window, or, while a screen is shown, the first at or after its next present slot, so the
    // bytes are served at the wake-up that shows them. now: the clock as the caller read it (ns).
    void arm_rx(bool handler_keeps_up, uint64_t now) {
        uint64_t wake_ns = rx_end_ns_;
        if (handler_keeps_up) {
            uint64_t length = char_ns();
            uint64_t later = batch_window_ns / length;
            uint64_t slot_us = present_next_slot_us(now / 1000);
            if (slot_us != UINT64_MAX) {
                uint64_t slot_ns = slot_us * 1000;
                later = slot_ns > wake_ns ? (slot_ns - wake_ns + length - 1) / length : 0;
                later = std::min(later, max_slot_batch - 1);
            }
            wake_ns += std::min<uint64_t>(line_->available(), later) * length;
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
                arm_rx(kept_up, now);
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
        flush_due(now_ns()); // what was sent before a break or a new format leaves first
        uint8_t old = lcr_;
        lcr_ = value;
        if ((old ^ value) & uart::lcr_break) {
            // A break holds the line at space: characters served ahead of their time are lost.
            if (value & uart::lcr_break) held_count_ = 0;
            line_->set_break(value & uart::lcr_break);
        }
        if ((old ^ value) & uart::lcr_format_mask) format_changed();
    }

    void format_changed() {
        flush_due(now_ns());
        line_->set_format(format());
        LineFormat f = format();
        if (observer.format) observer.format(port_, f.rate_bps, f.data_bits, f.parity, f.stop_bits);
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
        const uint64_t now = now_ns();
        flush_due(now);
        uint8_t old = mcr_;
        mcr_ = value & uart::mcr_mask;
        bool loop = mcr_ & uart::mcr_loop;
        bool old_loop = old & uart::mcr_loop;
        // In loopback the modem control outputs are held inactive.
        bool dtr = (mcr_ & uart::mcr_dtr) && !loop;
        bool rts = (mcr_ & uart::mcr_rts) && !loop, old_rts = (old & uart::mcr_rts) && !old_loop;
        if (dtr) {
            // A fall still waiting for the transmitter is not swallowed: the far end sees it.
            if (dtr_timer_.pending()) {
                dtr_timer_.cancel();
                drop_line_dtr();
            }
            if (!line_dtr_) {
                line_dtr_ = true;
                line_->set_dtr(true);
            }
        } else if (line_dtr_ && !dtr_timer_.pending()) {
            // The far end sees DTR fall only after the bytes the UART holds have left (a modem
            // would hang up on them), at most max_line_hold_ns later.
            uint64_t out = sending_ends_ns();
            if (out > now) {
                dtr_timer_.arm_at(ceil_us(std::min(out, now + max_line_hold_ns)));
            } else {
                drop_line_dtr();
            }
        }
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
        if (observer.carrier) observer.carrier(port_, now & uart::msr_dcd);
    }

    uint8_t read_msr() {
        refresh_msr();
        uint8_t value = msr_;
        msr_ &= uart::msr_lines;
        update_irq();
        return value;
    }

    void drop_line_dtr() {
        line_dtr_ = false;
        line_->set_dtr(false);
    }

    // The delayed fall of DTR: what is due on the wire by now leaves first.
    void dtr_falls() {
        if (tx_busy_ && tx_end_ns_ <= now_ns()) {
            tx_done();
        } else {
            flush_due(now_ns());
        }
        drop_line_dtr();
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
    bool line_dtr_ = false;   // DTR as the back end has it (its fall waits for the transmitter)
    uint64_t event_ns_ = 0;   // line time of the character end being served, 0 outside
    uint64_t thr_written_ns_ = 0, tx_free_ns_ = 0, tx_end_ns_ = 0;
    uint64_t rx_free_ns_ = 0, rx_end_ns_ = 0;
    // Characters that left the UART and are not yet handed over, with their line times.
    static constexpr size_t held_capacity = 256;
    uint8_t held_[held_capacity];
    uint64_t held_ns_[held_capacity];
    size_t held_count_ = 0;
    Timer tx_timer_{[this] { tx_done(); }};
    Timer dtr_timer_{[this] { dtr_falls(); }};
    Timer rx_timer_{[this] { rx_done(); }};
};

// Never destroyed by static destruction: the ports are released by an exit handler that runs
// while the event loop and the port table still exist.
Uart* uarts[5];

void release_ports() {
    const uint64_t limit = now_ns() + max_line_hold_ns;
    for (int n = 1; n <= 4; ++n) {
        if (uarts[n]) uarts[n]->release(limit);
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
        uarts[port]->release(now_ns() + max_line_hold_ns);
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

void uart_set_observer(const UartObserver& set) {
    observer = set;
}

LineBackend* uart_line(int port) {
    if (port < 1 || port > 4 || !uarts[port]) return nullptr;
    return uarts[port]->line();
}

} // namespace pc
