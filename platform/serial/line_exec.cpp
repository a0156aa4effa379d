// The exec line: a shell command with its standard input and output on ptys that start as a
// terminal line starts ("stty sane": echo, line editing, signals, CR LF for a line feed; 80 x 24,
// the terminal area) and its standard error in /dev/null, or appended to the file PC_EXEC_LOG
// names. A program that needs an 8-bit clean line sets raw mode itself, as sx and rx do.
// While the ANSI console driver is loaded TERM is "pcsuite-ansi", the suite's own entry
// (pcsuite-ansi.ti, found through TERMINFO: exactly the driver's sequences and the keys ostrel
// sends), with LC_CTYPE=C so a program writes code page bytes, not UTF-8; else TERM is "dumb".
// Carrier is present while the command runs, and the command's output reaches the UART only
// while RTS is on (PlainLineBackend::rts_on): a prompt written before the driver is installed
// waits for it. The child is watched through a pidfd (readable when it ends) and reaped; it is
// ended (SIGTERM to its process group, then SIGKILL) when the line is released.
//
// Standard input and standard output are two ptys, not one. A program that ends with
// tcdrain() and tcflush(TCIOFLUSH) on its terminal (lrzsz's rx, right after its last ACK) throws
// away what it wrote that the other side has not read yet; on a pty the drain does not wait, so
// that last ACK is often lost. Such programs work on the terminal of standard input (the
// controlling terminal), so their flush finds nothing of theirs there while what they wrote
// waits safely on the pty of standard output. Whatever arrives on either pty is line input.
// The two are one terminal to the command: a program sets its modes on either (lrzsz, vim and
// top on standard input, ncurses programs such as dialog on standard output), so the settings
// one of them was given since the last look are copied to the other before bytes from the line
// are handed to the command and whenever it has written; while line bytes stream in, only once
// every modes_look_us (50 ms), not at each batch: the modes a program set moments before the
// next batch then take effect just after it. Input is worked by the standard
// input's settings, output by those of standard output: a program that changed the modes of
// its standard input has them on its output once it has read from the line or written once
// (sx reads the receiver's first request before it sends a block).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ansi.h"
#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/core/host_notice.h"
#include "platform/files.h"
#include "platform/host_file.h"
#include "platform/serial/line_backends.h"

namespace pc {
namespace {

constexpr uint64_t reap_poll_us = 20'000;
// The longest the end of a run waits for the command to take the last bytes sent.
constexpr uint64_t far_end_read_us = 500'000;
// Handing line bytes over, the modes of the two ptys are looked at no more often than this
// (two system calls, which cost more than the write of a batch).
constexpr uint64_t modes_look_us = 50'000;

// The host's own time: the ptys' modes change in host time, whatever clock the program runs on.
uint64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000 + uint64_t(t.tv_nsec) / 1000;
}

class ExecLine final : public PlainLineBackend {
  public:
    // input_master: the pty of the child's standard input (and controlling terminal);
    // output_master: the pty of its standard output; start: the modes both had before the child
    // started (taken then: by now the command may have changed them already).
    ExecLine(std::string command, std::string port, int input_master, int output_master,
             pid_t child, const termios& start)
        : command_(std::move(command)), port_(std::move(port)), input_master_(input_master),
          output_master_(output_master), child_(child), shared_(start) {
        output_.start(
            output_master_,
            [this] {
                share_modes();
                changed();
            },
            [this] { reap(); }, true);
        input_.start(
            input_master_, [this] { changed(); }, [this] { reap(); }, true);
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
        if (pidfd_ >= 0) {
            watch_fd(pidfd_, fd_readable, [this](unsigned) { reap(); });
        } else {
            reap_timer_.arm_at(now_us() + reap_poll_us);
        }
    }

    ~ExecLine() override {
        if (pidfd_ >= 0) {
            unwatch_fd(pidfd_);
            close(pidfd_);
        }
        // What was sent last is the command's to read before it is ended.
        if (running_) let_far_end_read(input_master_, input_, far_end_read_us);
        output_.stop();
        input_.stop();
        if (running_) end_child();
        close(input_master_);
        close(output_master_);
    }

    size_t read(uint8_t* buffer, size_t max) override {
        if (!rts_on()) return 0;
        size_t n = output_.read(buffer, max);
        return taken(n + input_.read(buffer + n, max - n));
    }
    void write(uint8_t byte) override { write_bytes(&byte, 1); }
    void write_bytes(const uint8_t* data, size_t size) override {
        if (!running_) return;
        if (monotonic_us() - modes_looked_us_ >= modes_look_us) share_modes();
        input_.write(data, size);
    }
    size_t available() const override {
        return rts_on() ? output_.input_size() + input_.input_size() : 0;
    }
    uint64_t arrived_ns() const override {
        return output_.input_size() > 0 ? output_.arrived_ns() : input_.arrived_ns();
    }
    void set_format(const LineFormat& format) override {
        PlainLineBackend::set_format(format);
        output_.set_announce_delay_ns(char_time_ns(format));
        input_.set_announce_delay_ns(char_time_ns(format));
    }

  private:
    bool carrier() const override { return running_; }

    // The child may have ended: collect it, keep what it wrote last, drop the carrier.
    void reap() {
        if (!running_) return;
        int status = 0;
        pid_t r = waitpid(child_, &status, WNOHANG);
        if (r == 0) {
            // Still running (it closed its output, or the wake-up was early): look again soon.
            if (!reap_timer_.pending()) reap_timer_.arm_at(now_us() + reap_poll_us);
            return;
        }
        running_ = false;
        // A command the shell could not run is a setting to fix: say so (once the screen is
        // handed back). Other ends are the command's own business.
        if (r == child_ && WIFEXITED(status) &&
            (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
            host_notice(port_ + " (exec:" + command_ + "): the shell could not run the command");
        if (pidfd_ >= 0) {
            unwatch_fd(pidfd_);
            close(pidfd_);
            pidfd_ = -1;
        }
        output_.drain_now();
        input_.drain_now();
        changed();
    }

    // Makes the two ptys one terminal: the settings changed on one since the last look (on
    // standard input when both were) go to the other.
    void share_modes() {
        modes_looked_us_ = monotonic_us();
        termios in{}, out{};
        if (tcgetattr(input_master_, &in) != 0 || tcgetattr(output_master_, &out) != 0) return;
        if (!same_modes(in, shared_)) {
            tcsetattr(output_master_, TCSANOW, &in);
            shared_ = in;
        } else if (!same_modes(out, shared_)) {
            tcsetattr(input_master_, TCSANOW, &out);
            shared_ = out;
        }
    }

    static bool same_modes(const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
    }

    void poll_reap() {
        reap();
        if (running_ && !reap_timer_.pending()) reap_timer_.arm_at(now_us() + reap_poll_us);
    }

    void end_child() {
        kill(-child_, SIGTERM);
        kill(child_, SIGTERM);
        for (int i = 0; i < 100; ++i) { // up to one second
            if (waitpid(child_, nullptr, WNOHANG) != 0) return;
            usleep(10'000);
        }
        kill(-child_, SIGKILL);
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }

    std::string command_;
    std::string port_; // "COM1"
    int input_master_, output_master_;
    pid_t child_;
    int pidfd_ = -1;
    bool running_ = true;
    termios shared_{}; // the settings both ptys had at the last look
    uint64_t modes_looked_us_ = 0;
    FdStream output_, input_;
    Timer reap_timer_{[this] { poll_reap(); }};
};

// A pty pair set as a terminal line starts (stty sane): master in *master, slave opened (both
// close-on-exec). Returns false with the reason in *error.
bool open_line_pty(int* master, int* slave, std::string* error) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (*master >= 0) close(*master);
        return false;
    }
    const char* name = ptsname(*master);
    *slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (*slave < 0) {
        *error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
        close(*master);
        return false;
    }
    // Erase is ^H, what the Backspace key sends to the line.
    termios t{};
    if (tcgetattr(*slave, &t) == 0) {
        t.c_iflag = BRKINT | ICRNL | IMAXBEL | IXON;
        t.c_oflag = OPOST | ONLCR;
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8 | CREAD;
        t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
        const cc_t keys[][2] = {{VINTR, 3},     {VQUIT, 28},   {VERASE, 8},  {VKILL, 21},
                                {VEOF, 4},      {VSTART, 17},  {VSTOP, 19},  {VSUSP, 26},
                                {VREPRINT, 18}, {VWERASE, 23}, {VLNEXT, 22}, {VDISCARD, 15}};
        for (const auto& k : keys)
            t.c_cc[k[0]] = k[1];
        t.c_cc[VEOL] = t.c_cc[VEOL2] = 0;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(*slave, TCSANOW, &t);
    }
    // The command's terminal is the terminal area of the screen.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(*slave, TIOCSWINSZ, &size);
    return true;
}

} // namespace

std::unique_ptr<LineBackend> make_exec_line(std::string_view command, std::string* error,
                                            std::string_view port) {
    int in_master, in_slave, out_master, out_slave;
    if (!open_line_pty(&in_master, &in_slave, error)) return nullptr;
    if (!open_line_pty(&out_master, &out_slave, error)) {
        close(in_slave);
        close(in_master);
        return nullptr;
    }
    auto close_all = [&] {
        close(in_slave);
        close(in_master);
        close(out_slave);
        close(out_master);
    };
    const char* log = std::getenv("PC_EXEC_LOG");
    std::string log_path = log && *log ? log : "/dev/null", why;
    int err = host_file_append(log_path, &why);
    if (err < 0) {
        *error = "cannot open " + log_path + (log && *log ? " (PC_EXEC_LOG)" : "") +
                 " for the command's error output: " + why;
        close_all();
        return nullptr;
    }
    std::string cmd(command);
    termios start{};
    tcgetattr(in_master, &start);
    // The folder of the compiled entry (its file is p/pcsuite-ansi in it).
    std::string terminfo = installed_path(std::string("terminfo/p/") + ansi_terminal_type);
    if (!terminfo.empty()) terminfo.resize(terminfo.size() - std::strlen(ansi_terminal_type) - 3);
    pid_t child = fork();
    if (child < 0) {
        *error = std::string("cannot start the command: ") + std::strerror(errno);
        close(err);
        close_all();
        return nullptr;
    }
    if (child == 0) {
        setsid();
        ioctl(in_slave, TIOCSCTTY, 0);
        dup2(in_slave, 0);
        dup2(out_slave, 1);
        dup2(err, 2);
        // The terminal type of the screen the command writes to: the ANSI console driver,
        // with its code page 437 bytes (not UTF-8), or a plain teletype.
        if (ansi_loaded()) {
            setenv("TERM", ansi_terminal_type, 1);
            if (!terminfo.empty()) setenv("TERMINFO", terminfo.c_str(), 1);
            unsetenv("LC_ALL");
            setenv("LC_CTYPE", "C", 1);
        } else {
            setenv("TERM", "dumb", 1);
        }
        // Dispositions the program set for itself are not the command's.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err);
    close(in_slave);
    close(out_slave);
    return std::make_unique<ExecLine>(cmd, std::string(port), in_master, out_master, child, start);
}

} // namespace pc
