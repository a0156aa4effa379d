// The exec line: a shell command with its standard input and output on a raw pty (no echo, no
// line editing, no translation: 8-bit clean) and its standard error in /dev/null, or appended
// to the file PC_EXEC_LOG names. Carrier is present while the command runs. The child is
// watched through a pidfd (readable when it ends) and reaped; it is ended (SIGTERM to its
// process group, then SIGKILL) when the line is released.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/line_backends.h"

namespace pc {
namespace {

constexpr uint64_t reap_poll_us = 20'000;

class ExecLine final : public LineBackend {
public:
    ExecLine(int master, pid_t child) : master_(master), child_(child) {
        stream_.start(master_, [this] { changed(); }, [this] { reap(); });
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
        if (pidfd_ >= 0) {
            watch_fd(pidfd_, fd_readable, [this](unsigned) { reap(); });
        } else {
            reap_timer_ = timer_at(now_us() + reap_poll_us, [this] { poll_reap(); });
        }
    }

    ~ExecLine() override {
        if (reap_timer_) timer_cancel(reap_timer_);
        if (pidfd_ >= 0) {
            unwatch_fd(pidfd_);
            close(pidfd_);
        }
        stream_.stop();
        if (running_) end_child();
        close(master_);
    }

    void set_format(const LineFormat&) override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    void set_break(bool) override {}
    ModemLines modem_lines() override {
        ModemLines lines;
        lines.dsr = lines.dcd = running_;
        return lines;
    }
    size_t read(uint8_t* buffer, size_t max) override { return stream_.read(buffer, max); }
    void write(uint8_t byte) override {
        if (running_) stream_.write(byte);
    }

private:
    void changed() {
        if (on_change) on_change();
    }

    // The child may have ended: collect it, keep what it wrote last, drop the carrier.
    void reap() {
        if (!running_) return;
        int status = 0;
        pid_t r = waitpid(child_, &status, WNOHANG);
        if (r == 0) {
            // Still running (it closed its output, or the wake-up was early): look again soon.
            if (!reap_timer_) reap_timer_ = timer_at(now_us() + reap_poll_us, [this] { poll_reap(); });
            return;
        }
        running_ = false;
        if (pidfd_ >= 0) {
            unwatch_fd(pidfd_);
            close(pidfd_);
            pidfd_ = -1;
        }
        stream_.drain_now();
        changed();
    }

    void poll_reap() {
        reap_timer_ = 0;
        reap();
        if (running_ && !reap_timer_)
            reap_timer_ = timer_at(now_us() + reap_poll_us, [this] { poll_reap(); });
    }

    void end_child() {
        kill(-child_, SIGTERM);
        kill(child_, SIGTERM);
        for (int i = 0; i < 100; ++i) {  // up to one second
            if (waitpid(child_, nullptr, WNOHANG) != 0) return;
            usleep(10'000);
        }
        kill(-child_, SIGKILL);
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }

    int master_;
    pid_t child_;
    int pidfd_ = -1;
    bool running_ = true;
    FdStream stream_;
    timer_id reap_timer_ = 0;
};

} // namespace

std::unique_ptr<LineBackend> make_exec_line(std::string_view command, std::string* error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    const char* name = ptsname(master);
    int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        *error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
        close(master);
        return nullptr;
    }
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    const char* log = std::getenv("PC_EXEC_LOG");
    std::string log_path = log && *log ? log : "/dev/null";
    int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err < 0) {
        *error = "cannot open " + log_path + " for the command's error output: " +
                 std::strerror(errno);
        close(slave);
        close(master);
        return nullptr;
    }
    std::string cmd(command);
    pid_t child = fork();
    if (child < 0) {
        *error = std::string("cannot start the command: ") + std::strerror(errno);
        close(err);
        close(slave);
        close(master);
        return nullptr;
    }
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(err, 2);
        // Dispositions the program set for itself are not the command's.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err);
    close(slave);
    return std::make_unique<ExecLine>(master, child);
}

} // namespace pc
