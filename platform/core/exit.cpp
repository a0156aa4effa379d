// The exit chain and halt, the end-of-run work of the platform (final snapshot, display
// stop), and the host signals that end a program through the same path.
#include "platform/exit.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/core/core.h"

namespace pc {

exit_procedure exit_proc = nullptr;

namespace {

int code_now = 0;
bool halting = false;
bool finished = false;
volatile sig_atomic_t pending_signal = 0;
int signal_code = -1; // -1: 128 + the signal
volatile sig_atomic_t in_crash = 0;
void (*volatile crash_procedure)() = nullptr;
int wake_fd = -1;

constexpr int termination_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_crash_action[32];

// What a signal handler puts back on the host terminal, prepared in advance by the display back
// end so that the handler itself only calls tcsetattr and write (async-signal-safe).
struct TerminalRestore {
    int fd = -1;
    termios modes{};
    char reset[256] = {};
    size_t reset_size = 0;
};
TerminalRestore terminal_restore;
volatile sig_atomic_t terminal_restore_armed = 0;

void restore_terminal_from_handler() {
    if (!terminal_restore_armed || terminal_restore.fd < 0) return;
    terminal_restore_armed = 0;
    int saved_errno = errno;
    tcsetattr(terminal_restore.fd, TCSANOW, &terminal_restore.modes);
    size_t done = 0;
    while (done < terminal_restore.reset_size) {
        ssize_t n = write(terminal_restore.fd, terminal_restore.reset + done,
                          terminal_restore.reset_size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    errno = saved_errno;
}

void (*final_keep)() = nullptr;
void (*final_release)() = nullptr;

void run_chain() {
    while (exit_proc) {
        exit_procedure p = exit_proc;
        exit_proc = nullptr;
        p();
    }
}

void finish() {
    if (finished) return;
    finished = true;
    if (final_keep) final_keep();
    if (final_release) final_release();
    std::fflush(nullptr);
}

bool in_process_exit = false;

void at_process_exit() {
    // main returned without halt: the chain still runs.
    if (halting) return;
    halting = true;
    in_process_exit = true;
    run_chain();
    finish();
}

void on_termination_signal(int sig) {
    if (pending_signal != 0) {
        // Asked twice and the program never reached the platform: put the terminal back and go.
        restore_terminal_from_handler();
        _exit(128 + sig);
    }
    pending_signal = sig;
    if (wake_fd >= 0) {
        char b = 1;
        ssize_t ignored = write(wake_fd, &b, 1);
        (void)ignored;
    }
}

// Only async-signal-safe work here: the program's state may be anything after a fault, so the
// exit chain does not run; the host terminal is put back from what was prepared in advance.
void on_crash_signal(int sig, siginfo_t* info, void*) {
    if (!in_crash) {
        in_crash = 1;
        if (void (*procedure)() = crash_procedure) procedure();
        restore_terminal_from_handler();
    }
    // Hand the fault to whoever had it before (the default action, or a sanitizer's report).
    if (sig > 0 && sig < 32) sigaction(sig, &previous_crash_action[sig], nullptr);
    // A real fault returns to the instruction, which faults again under the previous handler;
    // a sent or raised signal (abort, kill) is raised again, so the program never carries on.
    if (sig == SIGABRT || !info || info->si_code <= 0) raise(sig);
}

} // namespace

void exit_set_terminal_restore(int fd, const termios& modes, std::string_view reset) {
    terminal_restore_armed = 0;
    terminal_restore.fd = fd;
    terminal_restore.modes = modes;
    terminal_restore.reset_size = std::min(reset.size(), sizeof terminal_restore.reset);
    std::copy_n(reset.data(), terminal_restore.reset_size, terminal_restore.reset);
}

void exit_set_final(ExitFinal step, void (*work)()) {
    (step == ExitFinal::keep ? final_keep : final_release) = work;
}

void exit_set_crash_procedure(void (*procedure)()) {
    crash_procedure = procedure;
}

void exit_arm_terminal_restore(bool armed) {
    terminal_restore_armed = armed && terminal_restore.fd >= 0 ? 1 : 0;
}

int exit_code() {
    return code_now;
}

bool exit_halting() {
    return halting;
}

void halt(int code) {
    code_now = code;
    halting = true;
    run_chain(); // a halt from inside an exit procedure carries on with the rest of the chain
    finish();
    if (in_process_exit) _exit(code_now); // already inside exit(): it must not be entered again
    std::exit(code_now);
}

void exit_install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    wake_fd = events_wakeup_fd();
    std::atexit(at_process_exit);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_termination_signal;
    for (int sig : termination_signals)
        sigaction(sig, &sa, nullptr);
    struct sigaction crash {};
    sigemptyset(&crash.sa_mask);
    crash.sa_sigaction = on_crash_signal;
    crash.sa_flags = SA_NODEFER | SA_SIGINFO;
    for (int sig : crash_signals)
        sigaction(sig, &crash, &previous_crash_action[sig]);
    // A peer that hangs up must not kill the program: writes report EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
}

void exit_set_signal_code(int code) {
    signal_code = code;
}

void exit_check_signals() {
    int sig = pending_signal;
    if (sig != 0 && !halting) halt(signal_code >= 0 ? signal_code : 128 + sig);
}

} // namespace pc
