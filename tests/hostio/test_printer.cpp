// The printer LPT1: file, default file, |command, and its failures.
#include "platform/printer.h"
#include "tests/hostio/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the printer calls end to end: each test sets LPT1 in the environment, sends bytes, then
// reads back the file or the command's output. The open printer belongs to the pc functions, not
// to the fixture, so it is closed before and after each test and LPT1 is unset afterwards;
// otherwise one test's target could carry over into the next. Sending goes through a helper that
// passes pointer and length, so NUL and control bytes count as data.
class Printer : public ::testing::Test {
  protected:
    hostio_test::TempDir dir;
    void SetUp() override { pc::printer_close(); }
    void TearDown() override {
        pc::printer_close();
        unsetenv("LPT1");
    }
    static bool send(const std::string& bytes, std::string* error) {
        return pc::printer_write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                 error);
    }
};

TEST_F(Printer, DefaultIsLpt1PrnAppended) {
    unsetenv("LPT1");
    std::string error;
    ASSERT_TRUE(pc::printer_open(&error)) << error;
    // The literal is split because E is a hex digit and would be read as part of the \x1b escape.
    ASSERT_TRUE(send(std::string("\x1b"
                                 "E",
                                 2),
                     &error))
        << error;
    ASSERT_TRUE(pc::printer_end_job(&error));
    // Written at once: visible before the printer is closed.
    EXPECT_EQ(hostio_test::read_file("LPT1.PRN"), "\x1b"
                                                  "E");
    // No end of job follows here: closing alone must leave these two bytes in the file after the
    // first two, 4 in all.
    ASSERT_TRUE(send(std::string("\x02\x07", 2), &error));
    pc::printer_close();
    EXPECT_EQ(hostio_test::read_file("LPT1.PRN"), std::string("\x1b"
                                                              "E\x02\x07",
                                                              4));
}

TEST_F(Printer, PathSettingKeepsEarlierBytes) {
    hostio_test::write_file("printer.out", "old");
    setenv("LPT1", (dir.path() + "/printer.out").c_str(), 1);
    std::string error;
    // Sent without opening the printer first, so the write has to open it. The explicit length 4
    // keeps the NUL: 3 old bytes and 4 new make 7.
    ASSERT_TRUE(send(std::string("new\0", 4), &error)) << error;
    EXPECT_EQ(hostio_test::read_file("printer.out"), std::string("oldnew\0", 7));
}

TEST_F(Printer, PathThatCannotBeOpened) {
    setenv("LPT1", "/nonexistent-folder/lpt", 1);
    std::string error;
    EXPECT_FALSE(pc::printer_open(&error));
    EXPECT_NE(error.find("/nonexistent-folder/lpt"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    error.clear();
    EXPECT_FALSE(send("x", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(Printer, CommandGetsEachSending) {
    setenv("LPT1", "|cat >> jobs.bin; echo end >> jobs.bin", 1);
    std::string error;
    ASSERT_TRUE(pc::printer_open(&error)) << error;
    ASSERT_TRUE(send(std::string("\x02\xff\x07", 3), &error)) << error;
    ASSERT_TRUE(pc::printer_end_job(&error)) << error;
    // Two writes before one end of job reach a single run of the command, hence ABC followed by
    // one "end".
    ASSERT_TRUE(send("AB", &error)) << error;
    ASSERT_TRUE(send("C", &error)) << error;
    ASSERT_TRUE(pc::printer_end_job(&error)) << error;
    EXPECT_EQ(hostio_test::read_file("jobs.bin"), std::string("\x02\xff\x07"
                                                              "end\nABCend\n"));
}

TEST_F(Printer, CommandFailuresAreReported) {
    struct Case {
        const char* setting;
        const char* expect;
    } cases[] = {
        {"|echo out of paper >&2; exit 3", "exit code 3: out of paper"},
        {"|no-such-printer-command-xyz", "not found"},
        {"|kill -9 $$", "signal 9"},
    };
    for (const Case& c : cases) {
        pc::printer_close();
        setenv("LPT1", c.setting, 1);
        std::string error;
        bool wrote = send("hello", &error);
        // The command may exit before or after the 5 bytes are written, so either call may be the
        // one that fails; the message must be the same.
        if (wrote) {
            EXPECT_FALSE(pc::printer_end_job(&error)) << c.setting;
        }
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.setting << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST_F(Printer, CommandThatStopsReadingIsAnErrorNotASignal) {
    setenv("LPT1", "|exit 0", 1);
    std::string error;
    // The command exits without reading, and a write to a pipe with no reader raises SIGPIPE,
    // which by default would end the whole test program.
    std::string big(1 << 20, 'x'); // more than a pipe holds
    EXPECT_FALSE(send(big, &error));
    EXPECT_FALSE(error.empty());
    // The printer is usable for the next sending.
    pc::printer_close();
    setenv("LPT1", "|cat > after.bin", 1);
    ASSERT_TRUE(send("ok", &error)) << error;
    ASSERT_TRUE(pc::printer_end_job(&error)) << error;
    EXPECT_EQ(hostio_test::read_file("after.bin"), "ok");
}

TEST_F(Printer, EmptyCommandIsRejected) {
    // Only blanks follow the bar, and opening already fails, before anything is sent.
    setenv("LPT1", "|  ", 1);
    std::string error;
    EXPECT_FALSE(pc::printer_open(&error));
    EXPECT_NE(error.find("no command"), std::string::npos) << error;
}

} // namespace
