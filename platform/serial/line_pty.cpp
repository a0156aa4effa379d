// The pty line: a new pseudo-terminal whose slave side is for the user's program (picocom,
// sx/rx, a script). Carrier is present while some process holds the slave open; the master
// reports POLLHUP while nobody does, which is watched by a short polling timer (the descriptor
// cannot be watched then: it would be ready all the time).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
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

constexpr uint64_t hangup_poll_us = 20'000;
// The longest the end of a run waits for the far end to take the last bytes sent.
constexpr uint64_t far_end_read_us = 500'000;

uint64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000 + uint64_t(t.tv_nsec) / 1000;
}

class PtyLine final : public PlainLineBackend {
  public:
    PtyLine(int master, std::string slave_path, std::string link_path)
        : master_(master), slave_path_(std::move(slave_path)), link_path_(std::move(link_path)) {
        check_peer();
    }

    ~PtyLine() override {
        if (peer_open_) let_far_end_read(master_, stream_, far_end_read_us);
        stream_.stop();
        close(master_);
        if (!link_path_.empty()) {
            char target[4096];
            ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_path_)
                unlink(link_path_.c_str());
        }
    }

    size_t read(uint8_t* buffer, size_t max) override {
        return rts_on() ? taken(stream_.read(buffer, max)) : 0;
    }
    void write(uint8_t byte) override { write_bytes(&byte, 1); }
    void write_bytes(const uint8_t* data, size_t size) override {
        if (peer_open_) stream_.write(data, size); // nobody at the far end: the bytes are lost
    }
    size_t available() const override { return rts_on() ? stream_.input_size() : 0; }
    uint64_t arrived_ns() const override { return stream_.arrived_ns(); }
    void set_format(const LineFormat& format) override {
        PlainLineBackend::set_format(format);
        stream_.set_announce_delay_ns(char_time_ns(format));
    }

  private:
    bool carrier() const override { return peer_open_; }

    // Looks whether the slave is held open now, and serves the master accordingly.
    void check_peer() {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 0);
        bool open = !(p.revents & POLLHUP);
        if (open && !stream_.active()) {
            stream_.start(
                master_, [this] { changed(); }, [this] { peer_closed(); }, true);
        }
        if (open != peer_open_) {
            peer_open_ = open;
            changed();
        }
        if (!open) poll_timer_.arm_at(now_us() + hangup_poll_us);
    }

    void peer_closed() {
        peer_open_ = false;
        changed();
        if (!poll_timer_.pending()) poll_timer_.arm_at(now_us() + hangup_poll_us);
    }

    int master_;
    std::string slave_path_, link_path_;
    FdStream stream_;
    bool peer_open_ = false;
    Timer poll_timer_{[this] { check_peer(); }};
};

} // namespace

uint64_t char_time_ns(const LineFormat& format) {
    if (format.rate_bps == 0) return 0;
    return uint64_t(format.bits_per_char()) * 1'000'000'000 / format.rate_bps;
}

void let_far_end_read(int master, FdStream& stream, uint64_t max_wait_us) {
    const char* name = ptsname(master);
    int slave = name ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (slave < 0) return;
    const uint64_t until = monotonic_us() + max_wait_us;
    for (;;) {
        stream.flush_now();
        int unread = 0;
        if (ioctl(slave, FIONREAD, &unread) != 0) break;
        if ((unread == 0 && stream.output_size() == 0) || monotonic_us() >= until) break;
        usleep(1000);
    }
    close(slave);
}

std::unique_ptr<LineBackend> make_pty_line(std::string_view link_path, std::string* error,
                                           std::string_view port) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    const char* name = ptsname(master);
    std::string slave = name ? name : "";
    // Raw and 8-bit clean whatever the program on the other side sets up.
    termios t{};
    if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    std::string link(link_path);
    if (!link.empty()) {
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                *error = link + " exists and is not a symbolic link; not replacing it";
                close(master);
                return nullptr;
            }
            unlink(link.c_str());
        }
        if (symlink(slave.c_str(), link.c_str()) != 0) {
            *error = "cannot create the link " + link + ": " + std::strerror(errno);
            close(master);
            return nullptr;
        }
    }
    host_notice(std::string(port) + " is the pty " + slave +
                (link.empty() ? "" : ", linked from " + link));
    return std::make_unique<PtyLine>(master, slave, link);
}

} // namespace pc
