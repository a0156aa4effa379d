// The line log (PC_LINE_LOG) and the line trace (PC_LINE_TRACE): a back end wrapped so that
// what passes between the UART and the far end is written down.
//
// Log: every byte the far end delivers, raw, appended to the file as it is taken.
// Trace: one line per event, with the platform clock's time in seconds to the millisecond:
//      12.345 COM1 send 41 54 44 54 31 32 33 34 0D                    ATDT1234.
//      13.402 COM1 recv 0D 0A 43 4F 4E 4E 45 43 54 0D 0A              ..CONNECT..
//      13.402 COM1 carrier on
// Bytes of one direction are gathered into a line while they follow each other closely (up to
// 16 a line); events (format and speed, DTR, RTS, break, carrier, ring, DSR, CTS) are written as
// the UART sets or sees them, the first time as the line's starting state.
// A write that fails (a full disk, a reader of the FIFO that went away) is told in a notice at
// once, and that file is written no more.
// A key script that waits for text (<until>) is told the bytes received too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/core/host_notice.h"
#include "platform/host_file.h"
#include "platform/serial/line_backends.h"

namespace pc {
namespace {

bool (*watch_wanted)() = nullptr;
void (*watch_received)(const uint8_t*, size_t) = nullptr;

constexpr uint64_t gather_us = 20'000; // bytes further apart start a new line
constexpr size_t bytes_per_line = 16;

FILE* log_file = nullptr;
FILE* trace_file = nullptr;
bool log_opened = false, trace_opened = false; // once, for every port, even after a failure

bool open_once(const char* setting, const char* what, FILE** file, bool* opened,
               std::string* error) {
    const char* path = std::getenv(setting);
    if (!path || !*path || *opened) return true;
    std::string why;
    *file = host_file_append_stream(path, &why);
    if (*file) {
        *opened = true;
        return true;
    }
    *error = std::string("cannot write the ") + what + " " + path + " (" + setting + "): " + why;
    return false;
}

// Flushes what was written to file; on a failure tells it and closes the file for good.
void written(FILE** file, const char* setting, const char* what) {
    if (std::fflush(*file) == 0 && !std::ferror(*file)) return;
    int err = errno;
    std::fclose(*file);
    *file = nullptr;
    const char* path = std::getenv(setting);
    host_notice(std::string("the ") + what + " " + (path ? path : "") + " (" + setting +
                ") could not be written: " + std::strerror(err) + "; it stops here");
}

class LoggedLine final : public LineBackend {
  public:
    LoggedLine(std::string port, std::unique_ptr<LineBackend> inner)
        : port_(std::move(port)), inner_(std::move(inner)), flush_timer_([this] { flush(); }) {
        fixed_rate_bps = inner_->fixed_rate_bps;
        inner_->on_change = [this] {
            if (on_change) on_change();
        };
    }
    ~LoggedLine() override {
        flush();
        inner_->on_change = nullptr;
    }

    void set_format(const LineFormat& f) override {
        char text[48];
        std::snprintf(text, sizeof text, "format %u %d%c%d", unsigned(f.rate_bps), f.data_bits,
                      f.parity, f.stop_bits);
        if (text != format_) event(format_ = text);
        inner_->set_format(f);
    }
    void set_dtr(bool on) override {
        state("DTR", on, &dtr_);
        inner_->set_dtr(on);
    }
    void set_rts(bool on) override {
        state("RTS", on, &rts_);
        inner_->set_rts(on);
    }
    void set_break(bool on) override {
        state("break", on, &break_);
        inner_->set_break(on);
    }
    ModemLines modem_lines() override {
        ModemLines m = inner_->modem_lines();
        state("carrier", m.dcd, &dcd_);
        state("ring", m.ri, &ri_);
        state("DSR", m.dsr, &dsr_);
        state("CTS", m.cts, &cts_);
        return m;
    }
    size_t read(uint8_t* buffer, size_t max) override {
        size_t n = inner_->read(buffer, max);
        if (n && log_file) {
            std::fwrite(buffer, 1, n, log_file);
            written(&log_file, "PC_LINE_LOG", "line log");
        }
        if (n && watch_received) watch_received(buffer, n);
        for (size_t i = 0; i < n; ++i)
            byte('r', buffer[i]);
        return n;
    }
    void write(uint8_t b) override {
        byte('s', b);
        inner_->write(b);
    }
    void write_bytes(const uint8_t* data, size_t size) override {
        for (size_t i = 0; i < size; ++i)
            byte('s', data[i]);
        inner_->write_bytes(data, size);
    }
    size_t available() const override { return inner_->available(); }
    uint64_t arrived_ns() const override { return inner_->arrived_ns(); }

  private:
    std::string port_;
    std::unique_ptr<LineBackend> inner_;
    std::string format_;
    int dtr_ = -1, rts_ = -1, break_ = -1, dcd_ = -1, ri_ = -1, dsr_ = -1, cts_ = -1;
    // The trace line being gathered.
    char direction_ = 0; // 'r' received, 's' sent, 0 none
    uint64_t first_us_ = 0, last_us_ = 0;
    std::vector<uint8_t> bytes_;
    Timer flush_timer_;

    void line(uint64_t when_us, const std::string& text) {
        if (!trace_file) return;
        std::fprintf(trace_file, "%8llu.%03llu %s %s\n",
                     static_cast<unsigned long long>(when_us / 1'000'000),
                     static_cast<unsigned long long>(when_us / 1000 % 1000), port_.c_str(),
                     text.c_str());
        written(&trace_file, "PC_LINE_TRACE", "line trace");
    }

    void event(const std::string& text) {
        flush();
        line(now_us(), text);
    }

    void state(const char* name, bool on, int* last) {
        if (*last == int(on)) return;
        *last = on;
        event(std::string(name) + (on ? " on" : " off"));
    }

    void byte(char direction, uint8_t b) {
        if (!trace_file) return;
        uint64_t now = now_us();
        if (direction != direction_ || bytes_.size() >= bytes_per_line ||
            now - last_us_ > gather_us)
            flush();
        if (bytes_.empty()) {
            direction_ = direction;
            first_us_ = now;
        }
        bytes_.push_back(b);
        last_us_ = now;
        flush_timer_.arm_at(now + gather_us);
    }

    void flush() {
        if (bytes_.empty()) return;
        std::string text = direction_ == 'r' ? "recv" : "send";
        std::string shown;
        char hex[4];
        for (uint8_t b : bytes_) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            text += hex;
            shown += b >= 0x20 && b < 0x7F ? char(b) : '.';
        }
        text.append((bytes_per_line - bytes_.size()) * 3 + 2, ' ');
        text += shown;
        bytes_.clear();
        direction_ = 0;
        flush_timer_.cancel();
        line(first_us_, text);
    }
};

} // namespace

void line_set_receive_watch(bool (*wanted)(), void (*received)(const uint8_t* data, size_t size)) {
    watch_wanted = wanted;
    watch_received = received;
}

std::unique_ptr<LineBackend> line_with_logs(std::string_view port,
                                            std::unique_ptr<LineBackend> line, std::string* error) {
    if (!line) return line;
    if (!open_once("PC_LINE_LOG", "line log", &log_file, &log_opened, error) ||
        !open_once("PC_LINE_TRACE", "line trace", &trace_file, &trace_opened, error))
        return nullptr;
    if (!log_file && !trace_file && !(watch_wanted && watch_wanted())) return line;
    return std::make_unique<LoggedLine>(std::string(port), std::move(line));
}

} // namespace pc
