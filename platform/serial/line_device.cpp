// The device line: a host serial device such as /dev/ttyS0 or /dev/ttyUSB0, programmed with the
// speed and format the UART holds (the nearest standard speed), DTR and RTS through the modem
// control lines, break as a real break. The modem status lines are sampled by a short timer;
// a device that cannot report them (a three-wire adapter, a pty) counts as carrier present.
// With ",direct" (a cable without modem) carrier is always present.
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
#include "platform/serial/line_backends.h"

namespace pc {
namespace {

constexpr uint64_t status_poll_us = 25'000;

struct Speed {
    uint32_t rate_bps;
    speed_t code;
};
constexpr Speed speeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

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

class DeviceLine final : public LineBackend {
  public:
    DeviceLine(int fd, const termios& original, bool direct)
        : fd_(fd), original_(original), direct_(direct) {
        stream_.start(
            fd_, [this] { changed(); }, [this] { gone(); });
        int bits = 0;
        status_supported_ = ioctl(fd_, TIOCMGET, &bits) == 0;
        if (status_supported_) {
            lines_ = decode(bits);
            poll_timer_.arm_at(now_us() + status_poll_us);
        }
    }

    ~DeviceLine() override {
        stream_.stop();
        if (!gone_) tcsetattr(fd_, TCSANOW, &original_);
        close(fd_);
    }

    void set_format(const LineFormat& format) override {
        termios t{};
        if (gone_ || tcgetattr(fd_, &t) != 0) return;
        if (format.rate_bps > 0) {
            speed_t s = nearest_speed(format.rate_bps);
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
    }

    void set_dtr(bool on) override { set_control(TIOCM_DTR, on); }
    void set_rts(bool on) override { set_control(TIOCM_RTS, on); }
    void set_break(bool on) override {
        if (!gone_) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }

    ModemLines modem_lines() override {
        ModemLines lines = status_supported_ ? lines_ : ModemLines{true, true, false, true};
        if (direct_) lines.dcd = true;
        if (gone_) lines = ModemLines{false, false, false, false};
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

    void set_control(int bit, bool on) {
        if (!gone_) ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }

    void poll_status() {
        int bits = 0;
        if (gone_ || ioctl(fd_, TIOCMGET, &bits) != 0) return;
        ModemLines now = decode(bits);
        bool differ = now.cts != lines_.cts || now.dsr != lines_.dsr || now.ri != lines_.ri ||
                      now.dcd != lines_.dcd;
        lines_ = now;
        if (differ) changed();
        poll_timer_.arm_at(now_us() + status_poll_us);
    }

    // The device went away (a USB adapter unplugged): every line drops.
    void gone() {
        gone_ = true;
        changed();
    }

    int fd_;
    termios original_;
    bool direct_;
    bool status_supported_ = false, gone_ = false;
    ModemLines lines_;
    FdStream stream_;
    Timer poll_timer_{[this] { poll_status(); }};
};

} // namespace

std::unique_ptr<LineBackend> make_device_line(std::string_view setting, std::string* error) {
    std::string path(setting);
    bool direct = false;
    if (path.ends_with(",direct")) {
        direct = true;
        path.resize(path.size() - 7);
    }
    if (path.find(',') != std::string::npos) {
        *error = "the only option after a device path is \",direct\"";
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios original{};
    if (!isatty(fd) || tcgetattr(fd, &original) != 0) {
        *error = path + " is not a serial device";
        close(fd);
        return nullptr;
    }
    termios t = original;
    cfmakeraw(&t);
    // The carrier is read through the status lines, not through the driver's hang-up.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    return std::make_unique<DeviceLine>(fd, original, direct);
}

} // namespace pc
