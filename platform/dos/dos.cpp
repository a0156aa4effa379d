// DOS services: the environment block and program execution (EXEC).
//
// While an executed program runs, the program thread keeps serving the event loop and emulated
// interrupts, so a UART keeps receiving into its driver's ring; the host terminal belongs to the
// child for the time (display suspended), and SIGINT/SIGQUIT typed there are the child's, as
// with system(3).
#include "platform/dos.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/display/display.h"
#include "platform/exit.h"
#include "platform/video.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pc {
namespace {

constexpr int dos_ok = 0;
constexpr int dos_not_found = 2;

// The program running under dos_exec, for the exit chain: a program that ends while it runs (a
// termination signal, a run-time error of a device handler) ends it too and takes the terminal
// back as dos_exec would have.
void take_back_terminal(int tty, pid_t foreground);

struct RunningChild {
    pid_t pid = -1;
    int tty = -1;          // the controlling terminal (-1 when none)
    pid_t foreground = -1; // our process group, in the terminal's foreground before the child
    termios modes{};       // the terminal's modes before the child ran
    bool have_modes = false;
};
RunningChild running;
exit_procedure saved_exit_proc = nullptr;
bool chained = false;

// Waits up to wait_ms for pid to end; true when it did (and was reaped).
bool reaped_within(pid_t pid, int wait_ms) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (waited >= wait_ms) return false;
        struct timespec pause {
            0, 10'000'000
        };
        ::nanosleep(&pause, nullptr);
    }
}

// Hangs up on the child as a terminal that goes away would: SIGHUP (and SIGCONT, for a stopped
// job) to its process group and to the job in the terminal's foreground, if that is not ours;
// then waits for it, at worst ending it with SIGKILL. Only async-signal-safe calls: a crash
// signal runs it from its handler too.
void end_running_child() {
    if (running.pid > 0) {
        pid_t ours = ::getpgrp();
        pid_t groups[2] = {::getpgid(running.pid),
                           running.tty >= 0 ? ::tcgetpgrp(running.tty) : -1};
        for (pid_t g : groups) {
            if (g > 0 && g != ours) {
                ::kill(-g, SIGHUP);
                ::kill(-g, SIGCONT);
            }
        }
        ::kill(running.pid, SIGHUP);
        ::kill(running.pid, SIGCONT);
        if (!reaped_within(running.pid, 2000)) {
            ::kill(running.pid, SIGKILL);
            reaped_within(running.pid, 1000);
        }
        if (running.tty >= 0) {
            take_back_terminal(running.tty, running.foreground);
            if (running.have_modes) ::tcsetattr(running.tty, TCSANOW, &running.modes);
        }
        running.pid = -1;
    }
    exit_proc = saved_exit_proc;
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The host path of a program: as given when it has a slash, else the first match on PATH.
std::string find_program(std::string_view program) {
    std::string name(program);
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(pos, colon - pos);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (is_executable_file(full)) return full;
        pos = colon + 1;
    }
    return {};
}

bool is_posix_shell(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* s : {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "yash", "busybox"})
        if (base == s) return true;
    return false;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// The argument vector for program with DOS-style params.
std::vector<std::string> arguments_for(const std::string& path, std::string_view params) {
    std::vector<std::string> args{path};
    size_t lead = params.find_first_not_of(" \t");
    std::string_view p = lead == std::string_view::npos ? std::string_view() : params.substr(lead);
    if (p.empty()) return args;
    bool slash_c = p.size() >= 2 && p[0] == '/' && (p[1] == 'c' || p[1] == 'C') &&
                   (p.size() == 2 || p[2] == ' ' || p[2] == '\t');
    if (slash_c && is_posix_shell(path)) {
        std::string_view rest = p.substr(2);
        size_t skip = rest.find_first_not_of(" \t");
        args.emplace_back("-c");
        args.emplace_back(skip == std::string_view::npos ? std::string_view() : rest.substr(skip));
        return args;
    }
    for (std::string& w : split_words(p))
        args.push_back(std::move(w));
    return args;
}

[[noreturn]] void run_child(const std::vector<std::string>& args, int report_fd) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGTSTP, SIGCHLD})
        std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    int err = errno;
    ssize_t n = ::write(report_fd, &err, sizeof err);
    (void)n;
    _exit(127);
}

// Did the child's exec fail? Reads the report pipe (closed on a successful exec).
bool exec_failed(int report_fd) {
    int err = 0;
    ssize_t n;
    while ((n = ::read(report_fd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    return n == ssize_t(sizeof err);
}

void wait_serving_events(pid_t pid) {
    int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    if (pidfd >= 0) watch_fd(pidfd, fd_readable, [&ended](unsigned) { ended = true; });
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (clock_is_virtual()) {
            // Virtual time does not sleep: let the host wait a little for the child here.
            if (pidfd >= 0) {
                struct pollfd p {
                    pidfd, POLLIN, 0
                };
                ::poll(&p, 1, 10);
            } else {
                ::usleep(10000);
            }
            run_events(10000);
        } else {
            // The child's end makes its pidfd readable, which ends the sleep; without a pidfd
            // the loop looks at the child every 10 ms.
            run_events(pidfd >= 0 && !ended ? UINT64_MAX : 10000);
        }
        deliver_interrupts();
    }
    if (pidfd >= 0) {
        unwatch_fd(pidfd);
        ::close(pidfd);
    }
}

// The controlling terminal, when there is one (-1 otherwise).
int controlling_terminal() {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    return fd;
}

// A shell with job control may leave its own process group in the foreground of the terminal;
// give the foreground back to ours, or the next terminal read would stop the program.
void take_back_terminal(int tty, pid_t foreground) {
    if (foreground <= 0 || ::tcgetpgrp(tty) == foreground) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    ::tcsetpgrp(tty, foreground);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace

const std::string& environment_block() {
    static std::string block;
    block.clear();
    bool has_comspec = false;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (entry.find('=') == std::string_view::npos) continue;
        if (entry.substr(0, 8) == "COMSPEC=") has_comspec = true;
        block.append(entry);
        block.push_back('\0');
    }
    if (!has_comspec) {
        const char* shell = std::getenv("SHELL");
        block += "COMSPEC=";
        block += shell && *shell ? shell : "/bin/sh";
        block.push_back('\0');
    }
    block.push_back('\0');
    return block;
}

// Under DOS an executed program inherits the screen as the caller left it (ostrel clears it and
// writes "Type EXIT to return ..."). The host terminal was just handed back with its own
// contents, so the text rows of the emulated screen, down to the last one that holds anything,
// are written to it before the program starts.
static void hand_over_screen_text() {
    if (!display().uses_host_terminal() || video_kind() != VideoKind::text) return;
    const uint8_t* cells = video_memory();
    int last_row = -1;
    auto at = [&](int row, int col) { return cells[(row * text_columns + col) * 2]; };
    for (int row = 0; row < text_rows; ++row)
        for (int col = 0; col < text_columns; ++col)
            if (at(row, col) != ' ' && at(row, col) != 0) last_row = row;
    std::string text;
    for (int row = 0; row <= last_row; ++row) {
        int end = text_columns;
        while (end > 0 && (at(row, end - 1) == ' ' || at(row, end - 1) == 0))
            --end;
        for (int col = 0; col < end; ++col) {
            char32_t u = cp437_unicode(at(row, col));
            append_utf8(text, u < 0x20 ? U' ' : u);
        }
        text += "\r\n";
    }
    if (!text.empty()) {
        ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
        (void)ignored;
    }
}

int dos_exec(std::string_view program, std::string_view params) {
    std::string path = find_program(program);
    if (path.empty()) return dos_not_found;
    std::vector<std::string> args = arguments_for(path, params);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return dos_not_found;

    struct sigaction ignore {
    }, old_int{}, old_quit{}, old_tstp{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    display().suspend();
    hand_over_screen_text();
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTSTP, &ignore, &old_tstp);
    int tty = controlling_terminal();
    pid_t foreground = tty >= 0 ? ::tcgetpgrp(tty) : -1;

    if (!chained) {
        saved_exit_proc = exit_proc;
        exit_proc = end_running_child;
        chained = true;
    }
    exit_set_crash_procedure(end_running_child);
    running.tty = tty;
    running.foreground = foreground;
    running.have_modes = tty >= 0 && ::tcgetattr(tty, &running.modes) == 0;

    pid_t pid = ::fork();
    if (pid == 0) run_child(args, report[1]);
    running.pid = pid;
    ::close(report[1]);
    int result = dos_ok;
    if (pid < 0) {
        result = dos_not_found;
    } else if (exec_failed(report[0])) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result = dos_not_found;
    } else {
        wait_serving_events(pid);
    }
    ::close(report[0]);
    running.pid = -1;
    exit_set_crash_procedure(nullptr);

    if (tty >= 0) {
        take_back_terminal(tty, foreground);
        ::close(tty);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTSTP, &old_tstp, nullptr);
    display().resume();
    return result;
}

namespace {
std::string held_stdout;
bool stdout_hook_set = false;

void write_stdout(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Runs at process exit, after the display has given the terminal back.
void write_held_stdout() {
    write_stdout(held_stdout);
    held_stdout.clear();
}
} // namespace

void dos_write_stdout(std::string_view text) {
    // The C run time writes standard output in text mode: a line end reaches DOS as CR LF.
    for (char ch : text) {
        if (ch == '\n') put_char('\r');
        put_char(uint8_t(ch));
    }
    if (!display().uses_host_terminal()) {
        write_stdout(std::string(text));
        return;
    }
    held_stdout += text;
    if (!stdout_hook_set) {
        stdout_hook_set = true;
        std::atexit(write_held_stdout);
    }
}

} // namespace pc
