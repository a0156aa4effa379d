#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/core.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "test_support.h"

using namespace pc;

namespace {

exit_procedure saved_by_first = nullptr;
exit_procedure saved_by_second = nullptr;

// Each procedure writes its mark and the exit code to standard error.
void second_proc() {
    std::fprintf(stderr, "second(%d) ", exit_code());
    exit_proc = saved_by_second;
}
void first_proc() {
    std::fprintf(stderr, "first(%d) ", exit_code());
    exit_proc = saved_by_first;
    // A procedure may chain another while the chain runs.
    saved_by_second = exit_proc;
    exit_proc = second_proc;
}
void outer_proc() {
    std::fprintf(stderr, "outer ");
}

void halting_proc() {
    std::fprintf(stderr, "halting ");
    exit_proc = saved_by_first;
    halt(7); // carries on with the rest of the chain under the new code
}

} // namespace

TEST(ExitTest, ChainRunsNewestFirstAndChainedProceduresToo) {
    EXPECT_EXIT(
        {
            exit_proc = outer_proc;
            saved_by_first = exit_proc;
            exit_proc = first_proc;
            halt(42);
        },
        ::testing::ExitedWithCode(42), "^first\\(42\\) second\\(42\\) outer $");
}

TEST(ExitTest, HaltInsideAnExitProcedureFinishesTheChain) {
    EXPECT_EXIT(
        {
            exit_proc = outer_proc;
            saved_by_first = exit_proc;
            exit_proc = halting_proc;
            halt(1);
        },
        ::testing::ExitedWithCode(7), "^halting outer $");
}

TEST(ExitTest, ReturnFromMainRunsTheChain) {
    EXPECT_EXIT(
        {
            exit_install_signal_handlers();
            exit_proc = outer_proc;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^outer $");
}

TEST(ExitTest, HaltFromTheChainAfterMainReturned) {
    EXPECT_EXIT(
        {
            exit_install_signal_handlers();
            exit_proc = outer_proc;
            saved_by_first = exit_proc;
            exit_proc = halting_proc;
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "^halting outer $");
}

TEST(ExitTest, TerminationSignalsEndThroughTheChain) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        EXPECT_EXIT(
            {
                clock_select_virtual(false);
                exit_install_signal_handlers();
                exit_proc = outer_proc;
                kill(getpid(), sig);
                for (;;)
                    delay_ms(10);
            },
            ::testing::ExitedWithCode(128 + sig), "^outer $")
            << sig;
    }
}

TEST(ExitTest, SignalWakesAProgramBlockedInReadKey) {
    EXPECT_EXIT(
        {
            clock_select_virtual(false);
            exit_install_signal_handlers();
            exit_proc = outer_proc;
            if (fork() == 0) {
                usleep(100'000);
                kill(getppid(), SIGTERM);
                std::_Exit(0);
            }
            (void)read_key();
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "outer $");
}

// A crash runs nothing of the program's (its state may be anything after a fault): the handler
// only puts the host terminal back from what was prepared in advance (here standard error stands
// for the terminal: its modes cannot be set, the reset bytes arrive), and the crash goes on.
// Each way a crash comes: a signal sent, a real fault, abort.
void crash_by(int how) {
    exit_install_signal_handlers();
    termios modes{};
    exit_set_terminal_restore(STDERR_FILENO, modes, "terminal reset ");
    exit_arm_terminal_restore(true);
    exit_proc = outer_proc;
    if (how == SIGABRT) {
        raise(SIGABRT);
    } else if (how == 0) {
        volatile uintptr_t nowhere = 8; // read at run time: the compiler cannot see the fault
        *reinterpret_cast<volatile int*>(uintptr_t(nowhere)) = 1;
    } else {
        kill(getpid(), how);
    }
    std::fprintf(stderr, "carried on ");
    std::_Exit(0);
}

TEST(ExitTest, CrashesPutTheTerminalBackOnlyAndStillCrash) {
    const char* only_the_reset = "^terminal reset $"; // no "outer ", no "carried on "
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        EXPECT_EXIT(
            {
                signal(sig, SIG_DFL);
                crash_by(sig);
            },
            ::testing::KilledBySignal(sig), only_the_reset)
            << sig;
    }
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_DFL);
            crash_by(0);
        },
        ::testing::KilledBySignal(SIGSEGV), only_the_reset);
    EXPECT_EXIT(crash_by(SIGABRT), ::testing::KilledBySignal(SIGABRT), only_the_reset);
}

// Nothing is written when the terminal is not the program's (a DOS shell has it).
TEST(ExitTest, ADisarmedRestoreWritesNothing) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_DFL);
            exit_install_signal_handlers();
            termios modes{};
            exit_set_terminal_restore(STDERR_FILENO, modes, "terminal reset ");
            exit_arm_terminal_restore(false);
            kill(getpid(), SIGSEGV);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "^$");
}

TEST(ExitTest, RunErrorEndsThroughTheChainWithItsNumber) {
    EXPECT_EXIT(
        {
            exit_proc = outer_proc;
            run_error(2);
        },
        ::testing::ExitedWithCode(2),
        "Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.(.|\n)*outer $");
}
