// DOS services: the environment block with COMSPEC, EXEC of a shell command, and the fatal
// run-time error report.
#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "tests/hostio/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The entries of a block, and whether it ends in an empty entry.
std::vector<std::string> entries_of(const std::string& block, bool* terminated) {
    // Walks the block one NUL-ended entry at a time; a NUL found right at pos is the empty entry
    // that closes the list. For "A=1\0B=2\0\0" the NULs at 3 and 7 end two entries, and the one at
    // 8 equals pos and stops the walk.
    std::vector<std::string> out;
    size_t pos = 0;
    *terminated = false;
    while (pos < block.size()) {
        size_t zero = block.find('\0', pos);
        // An entry cut off before its NUL is dropped, and the block counts as unterminated.
        if (zero == std::string::npos) return out;
        // The empty entry must also be the block's last byte; with anything after it, terminated
        // stays false.
        if (zero == pos) {
            *terminated = zero + 1 == block.size();
            return out;
        }
        out.push_back(block.substr(pos, zero - pos));
        pos = zero + 1;
    }
    // Reached when the block is empty or stops after an entry's own NUL, without the extra one.
    return out;
}

// Matches the name together with its "=", so COMSPEC does not match COMSPEC2=x. Case counts, and
// the first match wins, so a duplicate does not show here.
std::optional<std::string> value_of(const std::vector<std::string>& entries,
                                    const std::string& name) {
    for (const std::string& e : entries)
        if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
    return std::nullopt;
}

// setenv changes the whole test process, so COMSPEC and SHELL are saved before each test and put
// back afterwards. An empty optional means the variable was unset, which is not the same as set to
// "".
class Environment : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* c = std::getenv("COMSPEC");
        const char* s = std::getenv("SHELL");
        // Copied at once, since a later setenv may invalidate the pointer getenv returned.
        if (c) saved_comspec = c;
        if (s) saved_shell = s;
    }
    void TearDown() override {
        restore("COMSPEC", saved_comspec);
        restore("SHELL", saved_shell);
        unsetenv("HOSTIO_PROBE");
        unsetenv("comspec");
    }
    static void restore(const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> saved_comspec, saved_shell;
};

TEST_F(Environment, BlockHoldsTheProcessEnvironment) {
    // The value holds a "=" and a blank, so it comes back whole only if nothing splits or cuts it
    // there.
    setenv("HOSTIO_PROBE", "a=b c", 1);
    setenv("COMSPEC", "/bin/dash", 1);
    bool terminated = false;
    auto entries = entries_of(pc::environment_block(), &terminated);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(value_of(entries, "HOSTIO_PROBE"), "a=b c");
    EXPECT_EQ(value_of(entries, "COMSPEC"), "/bin/dash");
    // Counted separately because value_of stops at the first match and would hide a second
    // COMSPEC.
    int count = 0;
    for (auto& e : entries)
        count += e.rfind("COMSPEC=", 0) == 0;
    EXPECT_EQ(count, 1);
}

TEST_F(Environment, ComspecAddedWhenMissing) {
    // SHELL stands in for a missing COMSPEC; unset and empty both fall back to /bin/sh.
    struct Case {
        const char* shell; // nullptr: unset
        const char* comspec;
    } cases[] = {{"/bin/bash", "/bin/bash"}, {nullptr, "/bin/sh"}, {"", "/bin/sh"}};
    for (const Case& c : cases) {
        unsetenv("COMSPEC");
        // Host variable names are case-sensitive, so this one must not pass for COMSPEC.
        setenv("comspec", "/lower/case/is/another/name", 1);
        if (c.shell)
            setenv("SHELL", c.shell, 1);
        else
            unsetenv("SHELL");
        bool terminated = false;
        auto entries = entries_of(pc::environment_block(), &terminated);
        EXPECT_TRUE(terminated);
        EXPECT_EQ(value_of(entries, "COMSPEC"), c.comspec);
    }
}

class Exec : public ::testing::Test {
  protected:
    hostio_test::TempDir dir;
};

TEST_F(Exec, ShellCommandRunsAndWaits) {
    // The redirections and the ";" work only if the text after /c reaches the shell as one
    // command. $# prints 0 because no words were passed as further arguments.
    EXPECT_EQ(pc::dos_exec("/bin/sh", "/c echo one two > out.txt; echo $# >> out.txt"), 0);
    EXPECT_EQ(hostio_test::read_file("out.txt"), "one two\n0\n");
    // Found on PATH too, and /C in capitals.
    EXPECT_EQ(pc::dos_exec("sh", "/C printf 'x%s' \"$0\" > name.txt"), 0);
    // Only the leading x is checked, as $0 depends on how the shell was started.
    EXPECT_EQ(hostio_test::read_file("name.txt").substr(0, 1), "x");
}

TEST_F(Exec, ExitStatusIsNotTheResult) {
    // The result tells whether the program could be started: a shell that exits with 7 still gives
    // 0.
    EXPECT_EQ(pc::dos_exec("/bin/sh", "/c exit 7"), 0);
}

TEST_F(Exec, ProgramNotFound) {
    // Never made executable, unlike args.sh below, so the last call gives 2 although the file
    // exists.
    hostio_test::write_file("not-executable", "#!/bin/sh\n");
    EXPECT_EQ(pc::dos_exec("/no/such/interpreter", "/c true"), 2);
    EXPECT_EQ(pc::dos_exec("no-such-interpreter-xyz", ""), 2);
    EXPECT_EQ(pc::dos_exec("", ""), 2);
    EXPECT_EQ(pc::dos_exec(dir.path() + "/not-executable", ""), 2);
}

TEST_F(Exec, OtherProgramsGetWords) {
    // Prints each argument in brackets, which shows where the words were split. For a program that
    // is not a shell, /c is passed on as a plain word and double blanks yield no empty argument.
    hostio_test::write_file("args.sh", "#!/bin/sh\nfor a; do echo \"[$a]\"; done > args.txt\n");
    chmod("args.sh", 0755);
    EXPECT_EQ(pc::dos_exec(dir.path() + "/args.sh", "/c  dir  a.b"), 0);
    EXPECT_EQ(hostio_test::read_file("args.txt"), "[/c]\n[dir]\n[a.b]\n");
}

TEST_F(Exec, EventsAreServedWhileTheProgramRuns) {
    bool fired = false;
    // Due after 20 ms while the program sleeps for 300 ms, so the callback can run in time only if
    // dos_exec serves events as it waits.
    pc::timer_at(pc::now_us() + 20'000, [&fired] { fired = true; });
    EXPECT_EQ(pc::dos_exec("/bin/sh", "/c sleep 0.3"), 0);
    EXPECT_TRUE(fired);
}

TEST(RunError, ReportAndExitCode) {
    auto fail = [](int code) { pc::run_error(code); };
    // EXPECT_EXIT runs the call in a child process and matches its standard error. The code is
    // padded to three digits in the text, so 2 reads 002.
    EXPECT_EXIT(fail(100), ::testing::ExitedWithCode(100),
                "Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.");
    EXPECT_EXIT(fail(2), ::testing::ExitedWithCode(2), "Runtime error 002 at ");
}

// Runs fn in a child process; returns its exit code and what it wrote on standard error.
std::pair<int, std::string> run_in_child(void (*fn)()) {
    int p[2];
    if (pipe(p) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        close(p[0]);
        fn();
        // Reached only if fn returns. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(0);
    }
    // The parent must drop its own write end, or read would never see the end of the pipe.
    close(p[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    // Read to the end before waiting: a child that filled the pipe would block while the parent
    // waited for it.
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child that did not exit normally, such as one killed by a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Same body as fail_there on purpose: the two calls differ only in their place in the code, which
// the address test compares.
void fail_here() {
    pc::run_error(5);
}
void fail_there() {
    pc::run_error(5);
}

TEST(RunError, AddressIsStablePerCodePosition) {
    // Forked children share the parent's memory layout, so the same call must report the same
    // address twice.
    auto first = run_in_child(fail_here);
    auto again = run_in_child(fail_here);
    auto other = run_in_child(fail_there);
    EXPECT_EQ(first.first, 5);
    EXPECT_NE(first.second.find("Runtime error 005 at "), std::string::npos) << first.second;
    EXPECT_EQ(first.second, again.second);
    EXPECT_NE(first.second, other.second);
}

// After the report, one line names the file and the host's reason; the report keeps its text.
TEST(RunError, FollowedByTheFileAndTheReason) {
    hostio_test::TempDir dir;
    hostio_test::write_file("SHORT.DAT", "abc");
    hostio_test::write_file("OSTREL.CFG", "x");
    chmod("OSTREL.CFG", 0444);
    struct Case {
        void (*step)();
        int code;
        const char* detail;
    };
    // Lambdas without captures convert to the plain function pointer run_in_child takes, so each
    // step opens its own file inside the child. A missing file is reported under the name asked
    // for, an existing one under its host spelling: ostrel.cfg becomes OSTREL.CFG.
    const Case cases[] = {
        {[] {
             pc::RecordFile f;
             pc::check(pc::file_open(f, "missing.dat", 1));
         },
         2, "missing.dat: No such file or directory"},
        {[] {
             pc::RecordFile f;
             pc::check(pc::file_create(f, "ostrel.cfg", 79));
         },
         5, "OSTREL.CFG: the file is read-only"},
        {[] {
             pc::RecordFile f;
             pc::check(pc::file_open(f, "SHORT.DAT", 128, pc::FileMode::read_only));
             uint8_t block[128];
             pc::check(pc::file_read(f, block));
         },
         100, "SHORT.DAT: only 3 of the 128 bytes asked for are left in the file"},
    };
    for (const Case& c : cases) {
        auto [code, text] = run_in_child(c.step);
        EXPECT_EQ(code, c.code) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex("^Runtime error [0-9]{3} at "
                                                       "[0-9A-F]{4}:[0-9A-F]{4}\\.\n")))
            << text;
        // The leading ".\n" ties the detail to the line right after the report.
        EXPECT_NE(text.find(std::string(".\n") + c.detail + "\n"), std::string::npos) << text;
    }
}

} // namespace
