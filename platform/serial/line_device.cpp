// The device line: a host serial device such as /dev/ttyS0 or /dev/ttyUSB0, programmed with the
// speed and format the UART holds (the nearest standard speed; a rate the setting fixed is set
// exactly), DTR and RTS through the modem control lines, break as a real break. The modem
// status lines are sampled by a short timer; a device that cannot report them (a three-wire
// adapter, a pty) counts as carrier present. With ",direct" (a cable without modem) carrier is
// always present.
//
// Unplugged and plugged in again: when the descriptor fails (end of file after a hang-up, EIO,
// ENODEV) the line says so at once ("COM1: /dev/ttyUSB0 is gone, waiting for it"), every
// status line drops, and once a second the path is tried again; when it opens as a serial
// device it gets the same settings (format, rate, DTR, RTS, break) and the line says it is back.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/core/host_notice.h"
#include "platform/serial/line_backends.h"

namespace pc {
namespace {

constexpr uint64_t status_poll_us = 25'000;
constexpr uint64_t reopen_look_us = 1'000'000;

struct Speed {
    uint32_t rate_bps;
    speed_t code;
};
constexpr Speed speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The termios code of a standard rate, or B0 for one that has none.
speed_t standard_speed(uint32_t rate_bps) {
    for (const Speed& s : speeds)
        if (s.rate_bps == rate_bps) return s.code;
    return B0;
}

speed_t nearest_speed(uint32_t rate_bps) {
    speed_t best = B9600;
    double best_ratio = 1e18;
    for (const Speed& s : speeds) {
        double ratio =
            s.rate_bps > rate_bps ? double(s.rate_bps) / rate_bps : double(rate_bps) / s.rate_bps;
        if (ratio < best_ratio) {
            best_ratio = ratio;
            best = s.code;
        }
    }
    return best;
}

// Opens path as a raw serial device. Returns the descriptor and its settings before (*original),
// or -1 with the reason in *error.
int open_device(const std::string& path, termios* original, std::string* error) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (!isatty(fd) || tcgetattr(fd, original) != 0) {
        *error = path + " is not a serial device";
        close(fd);
        return -1;
    }
    termios t = *original;
    cfmakeraw(&t);
    // The carrier is read through the status lines, not through the driver's hang-up.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

class DeviceLine final : public LineBackend {
  public:
    DeviceLine(int fd, const termios& original, std::string path, bool direct, std::string port)
        : fd_(fd), original_(original), path_(std::move(path)), port_(std::move(port)),
          direct_(direct) {
        serve();
    }

    ~DeviceLine() override {
        stream_.stop();
        if (fd_ >= 0) {
            tcsetattr(fd_, TCSANOW, &original_);
            close(fd_);
        }
    }

    void set_format(const LineFormat& format) override {
        format_ = format;
        format_set_ = true;
        apply_format();
    }

    void set_dtr(bool on) override {
        dtr_ = on;
        set_control(TIOCM_DTR, on);
    }
    void set_rts(bool on) override {
        rts_ = on;
        set_control(TIOCM_RTS, on);
    }
    void set_break(bool on) override {
        break_ = on;
        if (fd_ >= 0) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }

    ModemLines modem_lines() override {
        if (fd_ < 0) return ModemLines{false, false, false, false};
        ModemLines lines = status_supported_ ? lines_ : ModemLines{true, true, false, true};
        if (direct_) lines.dcd = true;
        return lines;
    }

    size_t read(uint8_t* buffer, size_t max) override { return stream_.read(buffer, max); }
    void write(uint8_t byte) override { stream_.write(byte); }
    void write_bytes(const uint8_t* data, size_t size) override { stream_.write(data, size); }
    size_t available() const override { return stream_.input_size(); }

  private:
    static ModemLines decode(int bits) {
        ModemLines m;
        m.cts = bits & TIOCM_CTS;
        m.dsr = bits & TIOCM_DSR;
        m.ri = bits & TIOCM_RNG;
        m.dcd = bits & TIOCM_CAR;
        return m;
    }

    // Starts serving the open descriptor fd_.
    void serve() {
        stream_.start(
            fd_, [this] { changed(); }, [this] { gone(); });
        int bits = 0;
        status_supported_ = ioctl(fd_, TIOCMGET, &bits) == 0;
        if (status_supported_) {
            lines_ = decode(bits);
            poll_timer_.arm_at(now_us() + status_poll_us);
        }
    }

    void apply_format() {
        termios t{};
        if (fd_ < 0 || !format_set_ || tcgetattr(fd_, &t) != 0) return;
        const LineFormat& format = format_;
        // A fixed rate is set exactly: by its code when it is a standard one, else below.
        speed_t code = fixed_rate_bps ? standard_speed(fixed_rate_bps) : B0;
        if (format.rate_bps > 0 && (!fixed_rate_bps || code != B0)) {
            speed_t s = fixed_rate_bps ? code : nearest_speed(format.rate_bps);
            cfsetispeed(&t, s);
            cfsetospeed(&t, s);
        }
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        switch (format.data_bits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
        }
        switch (format.parity) {
        case 'E':
            t.c_cflag |= PARENB;
            break;
        case 'O':
            t.c_cflag |= PARENB | PARODD;
            break;
        case 'M':
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 'S':
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
        }
        if (format.stop_bits == 2) t.c_cflag |= CSTOPB;
        tcsetattr(fd_, TCSANOW, &t);
        // A rate without a code goes through termios2; a refusal is told once.
        if (fixed_rate_bps && code == B0 && !set_device_rate(fd_, fixed_rate_bps) &&
            !rate_refusal_told_) {
            rate_refusal_told_ = true;
            host_notice(port_ + ": " + path_ + " refuses " + std::to_string(fixed_rate_bps) +
                        " bps: " + std::strerror(errno));
        }
    }

    void set_control(int bit, bool on) {
        if (fd_ >= 0) ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }

    void poll_status() {
        int bits = 0;
        if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0) return;
        ModemLines now = decode(bits);
        bool differ = now.cts != lines_.cts || now.dsr != lines_.dsr || now.ri != lines_.ri ||
                      now.dcd != lines_.dcd;
        lines_ = now;
        if (differ) changed();
        poll_timer_.arm_at(now_us() + status_poll_us);
    }

    // The device went away (a USB adapter unplugged, the far end of a pty closed): every line
    // drops and the path is looked at again until it comes back. Bytes that came before are
    // still delivered.
    void gone() {
        stream_.stop();
        poll_timer_.cancel();
        close(fd_);
        fd_ = -1;
        host_notice(port_ + ": " + path_ + " is gone, waiting for it");
        changed();
        reopen_timer_.arm_at(now_us() + reopen_look_us);
    }

    void look_again() {
        std::string ignored;
        termios original{};
        int fd = open_device(path_, &original, &ignored);
        if (fd < 0) {
            reopen_timer_.arm_at(now_us() + reopen_look_us);
            return;
        }
        fd_ = fd;
        original_ = original;
        apply_format();
        set_control(TIOCM_DTR, dtr_);
        set_control(TIOCM_RTS, rts_);
        if (break_) ioctl(fd_, TIOCSBRK);
        serve();
        host_notice(port_ + ": " + path_ + " is back");
        changed();
    }

    int fd_; // -1 while the device is gone
    termios original_;
    std::string path_, port_;
    bool direct_;
    bool status_supported_ = false, rate_refusal_told_ = false;
    // What the UART set last, given again to a device that comes back.
    LineFormat format_;
    bool format_set_ = false, dtr_ = false, rts_ = false, break_ = false;
    ModemLines lines_;
    FdStream stream_;
    Timer poll_timer_{[this] { poll_status(); }};
    Timer reopen_timer_{[this] { look_again(); }};
};

} // namespace

std::unique_ptr<LineBackend> make_device_line(std::string_view path, bool direct,
                                              std::string* error, std::string_view port) {
    termios original{};
    int fd = open_device(std::string(path), &original, error);
    if (fd < 0) return nullptr;
    return std::make_unique<DeviceLine>(fd, original, std::string(path), direct, std::string(port));
}

} // namespace pc
