// ostrel's line-control boxes against an emulated UART whose far end is a recording fake:
// what reaches the line (bytes, DTR, break) and when, on the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/host/keyscript.h"
#include "platform/keys.h"
#include "platform/serial/line.h"
#include "platform/serial/uart.h"
#include "platform/start.h"
#include "platform/video.h"
#include "platform/wintt.h"
#include "serial/serial.h"
#include "terminal/ostrel.h"

using namespace ostrel;

namespace {

std::string screen_text(int column, int row, int width) {
    std::string text;
    const uint8_t* cells = pc::video_memory();
    for (int c = column; c < column + width; ++c)
        text.push_back(char(cells[((row - 1) * 80 + c - 1) * 2]));
    return text;
}

struct FakeLine : pc::LineBackend {
    struct Event {
        uint64_t at_us;
        std::string what;
        std::string box_row; // screen row 10 from column 30 at that moment
    };
    std::vector<Event> events;
    std::string written;
    bool carrier = true;
    bool carrier_follows_dtr = false;

    void note(const std::string& what) {
        events.push_back({pc::now_us(), what, screen_text(30, 10, 21)});
    }
    pc::LineFormat format;
    void set_format(const pc::LineFormat& f) override { format = f; }
    void set_dtr(bool on) override {
        note(on ? "dtr on" : "dtr off");
        if (carrier_follows_dtr) carrier = on;
    }
    void set_rts(bool) override {}
    void set_break(bool on) override { note(on ? "break on" : "break off"); }
    pc::ModemLines modem_lines() override {
        pc::ModemLines lines;
        lines.dcd = carrier;
        return lines;
    }
    size_t read(uint8_t*, size_t) override { return 0; }
    void write(uint8_t byte) override { written.push_back(char(byte)); }

    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (auto& e : events)
            k.push_back(e.what);
        return k;
    }
};

FakeLine* line = nullptr;

void type(std::string_view keys) {
    for (char c : keys)
        pc::bios_key_typed(pc::key_for_char(uint8_t(c)));
}

// Lets the UART carry what is queued (1 ms a byte at 9600 bps).
void drain() {
    pc::delay_ms(200);
}

class LineControl : public ::testing::Test {
  protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeLine>();
        line = fake.get();
        pc::uart_attach(1, std::move(fake));
        line_settings = LineSettings{};
        line_settings.port = 1;
        line_settings.speed = 9600;
        flags = TerminalFlags{};
        apply_line_settings();
        ASSERT_TRUE(com_is_installed());
        set_normal_colours();
        use_terminal_area();
        line->events.clear();
    }
    void TearDown() override {
        com_deinstall();
        pc::uart_attach(1, nullptr);
        line = nullptr;
    }
};

TEST_F(LineControl, BreakIsHeldOnTheLineWhileTheBoxShows) {
    line_action(send_break);
    ASSERT_EQ(line->kinds(), (std::vector<std::string>{"break on", "break off"}));
    EXPECT_EQ(line->events[0].box_row, "B R E A K   S E N T !");
    EXPECT_EQ(line->events[1].box_row, "B R E A K   S E N T !");
    EXPECT_GE(line->events[1].at_us - line->events[0].at_us, 2000000u);
    EXPECT_EQ(screen_text(30, 10, 21), std::string(21, ' ')); // box closed
}

TEST_F(LineControl, HangUpDropsDtrUntilCarrierFalls) {
    line->carrier_follows_dtr = true;
    pc::put_text("some text");
    line_action(hang_up);
    ASSERT_EQ(line->kinds(), (std::vector<std::string>{"dtr off", "dtr on"}));
    EXPECT_GE(line->events[1].at_us - line->events[0].at_us, 3500000u);
    EXPECT_EQ(screen_text(1, 2, 9), std::string(9, ' ')); // terminal area cleared
    EXPECT_EQ(screen_text(1, 1, 9), " F1-Help ");
}

TEST_F(LineControl, FailedHangUpLeavesDtrLowUntilALaterOneSucceeds) {
    pc::put_text("kept");
    line_action(hang_up);
    EXPECT_EQ(line->kinds(), (std::vector<std::string>{"dtr off"}));
    EXPECT_EQ(screen_text(1, 2, 4), "kept");
    line->carrier_follows_dtr = true;
    line->carrier = false;
    line_action(hang_up); // DTR is still low: only its rise reaches the line
    EXPECT_EQ(line->kinds(), (std::vector<std::string>{"dtr off", "dtr on"}));
    EXPECT_EQ(screen_text(1, 2, 4), "    ");
}

TEST_F(LineControl, DialSendsPrefixDigitsAndTwoCarriageReturns) {
    type("xt555-1234\r");
    use_full_screen();
    dial();
    drain();
    EXPECT_EQ(line->written, "ATDT5551234\r\r");
    EXPECT_EQ(screen_text(1, 3, 41), "Dialing 555-1234 ... press Esc to cancel.");
    EXPECT_EQ(screen_text(1, 4, 16), "CARRIER DETECTED");
}

TEST_F(LineControl, EscCancelsTheDialByDroppingDtrForASecond) {
    line->carrier = false;
    type("P12\r\x1b");
    use_full_screen();
    dial();
    drain();
    EXPECT_EQ(line->written, "ATDP12\r\r");
    EXPECT_EQ(screen_text(1, 4, 9), "CANCELLED");
    ASSERT_EQ(line->kinds(), (std::vector<std::string>{"dtr off", "dtr on"}));
    EXPECT_GE(line->events[1].at_us - line->events[0].at_us, 1000000u);
}

TEST_F(LineControl, HostModeAnswerSendsAta) {
    type("1");
    host_mode_menu();
    drain();
    EXPECT_EQ(line->written, "ATA\r");
    EXPECT_FALSE(flags.answer_pending);
}

// The word length follows the parity; the data-bits setting does not reach the line.
TEST_F(LineControl, LineFormatFollowsTheParity) {
    struct Case {
        char parity;
        uint16_t data_bits;
        uint8_t stop_bits;
        int want_data_bits;
        char want_parity;
        int want_stop_bits;
    };
    const Case cases[] = {{'N', 7, 1, 8, 'N', 1},
                          {'E', 8, 1, 7, 'E', 1},
                          {'O', 8, 2, 7, 'O', 2},
                          {'N', 8, 2, 8, 'N', 2},
                          {'X', 7, 2, 8, 'N', 1}};
    for (const Case& c : cases) {
        com_deinstall();
        line_settings.parity = c.parity;
        line_settings.data_bits = c.data_bits;
        line_settings.stop_bits = c.stop_bits;
        line_settings.speed = 2400;
        apply_line_settings();
        ASSERT_TRUE(com_is_installed());
        EXPECT_EQ(line->format.data_bits, c.want_data_bits) << c.parity;
        EXPECT_EQ(line->format.parity, c.want_parity) << c.parity;
        EXPECT_EQ(line->format.stop_bits, c.want_stop_bits) << c.parity;
        EXPECT_EQ(line->format.rate_bps, 2400u);
    }
}

TEST_F(LineControl, PortsThreeAndFourInstallWhenMapped) {
    com_deinstall();
    for (uint16_t port : {3, 4}) {
        auto fake = std::make_unique<FakeLine>();
        pc::uart_attach(port, std::move(fake));
        line_settings.port = port;
        flags = TerminalFlags{};
        apply_line_settings();
        EXPECT_TRUE(com_is_installed()) << port;
        EXPECT_FALSE(flags.quit_requested);
        com_deinstall();
        pc::uart_attach(port, nullptr);
    }
    line_settings.port = 1;
    apply_line_settings();
}

TEST_F(LineControl, NoCarrierAfterFortySixPasses) {
    line->carrier = false;
    // A headless run without keys would end after 10 s of waiting; a script that is not used
    // up before 50 s keeps the 46 s wait going.
    std::string error;
    ASSERT_TRUE(pc::keyscript_load("<wait 50000>", &error)) << error;
    type("T\r");
    use_full_screen();
    uint64_t start_us = pc::now_us();
    dial();
    EXPECT_GE(pc::now_us() - start_us, 46000000u);
    EXPECT_EQ(screen_text(1, 4, 19), "NO CARRIER DETECTED");
    drain();
    EXPECT_EQ(line->written, "ATDT\r\r");
}

// The one-line input of the dial box and the file prompts: Enter or the last allowed character
// ends it, a backspace at the start column changes nothing, every other code is taken as typed;
// it leaves yellow on blue set.
TEST_F(LineControl, ReadLineAtEndsOnEnterOrAtTheLimit) {
    struct Case {
        const char* keys;
        std::string text;
        std::string field; // screen row 9 from column 38
        bool key_left;     // a typed key was not read
    };
    const Case cases[] = {
        {"555-1234\r", "555-1234", ".555-1234.", false},
        {"\x08\r", "", "..........", false},
        {"abc\x08\x08"
         "d\r",
         "ad", ".ad ......", false},
        {"\x1b\x01z\r", "\x1b\x01z", ".\x1b\x01z......", false},
        {"1234567890123456789", "123456789012345678", ".123456789012345678.", true},
    };
    use_full_screen();
    for (const Case& c : cases) {
        pc::write_at(38, 9, 7, 0, std::string(20, '.'));
        set_normal_colours();
        type(c.keys);
        EXPECT_EQ(read_line_at(39, 9, 18), c.text) << c.keys;
        EXPECT_EQ(screen_text(38, 9, int(c.field.size())), c.field) << c.keys;
        EXPECT_EQ(pc::key_waiting(), c.key_left) << c.keys;
        EXPECT_EQ(pc::text_attr(), 14 + 16 * 1) << c.keys;
        while (pc::key_waiting())
            pc::read_key();
    }
    EXPECT_EQ(pc::video_memory()[((9 - 1) * 80 + 39 - 1) * 2 + 1], 14 + 16 * 1);
}

// Esc and Enter put the cursor back where it was; "6" clears the terminal area and leaves the
// cursor at its top-left corner; keys that are not listed do nothing, and a switch pressed twice
// is as it was.
TEST_F(LineControl, HostModeMenuClosesAsItsKeySays) {
    struct Case {
        const char* keys;
        int column, row; // where the cursor ends, relative to the terminal area
        bool text_kept;
        bool lf_after_cr_received;
    };
    const Case cases[] = {{"\x1b", 7, 5, true, false},
                          {"\r", 7, 5, true, false},
                          {"6", 1, 1, false, false},
                          {"x79A\x08"
                           "22\x1b",
                           7, 5, true, false},
                          {"2\r", 7, 5, true, true}};
    for (const Case& c : cases) {
        flags = TerminalFlags{};
        pc::clear_window();
        pc::put_text("kept");
        pc::goto_xy(7, 5);
        type(c.keys);
        host_mode_menu();
        EXPECT_EQ(pc::where_x(), c.column) << c.keys;
        EXPECT_EQ(pc::where_y(), c.row) << c.keys;
        EXPECT_EQ(screen_text(1, 2, 4), c.text_kept ? "kept" : "    ") << c.keys;
        EXPECT_EQ(screen_text(28, 9, 24), std::string(24, ' ')) << c.keys; // box closed
        EXPECT_EQ(flags.lf_after_cr_received, c.lf_after_cr_received) << c.keys;
        EXPECT_FALSE(flags.local_echo || flags.lf_after_cr_sent || flags.erase_with_backspace);
        EXPECT_EQ(pc::key_waiting(), false) << c.keys;
    }
    drain();
    EXPECT_EQ(line->written, ""); // no ATA without item 1
}

// A command other than the shell sentinel runs as the interpreter with "/c " and the command
// (a POSIX shell gets "-c"); the whole screen and the cursor come back afterwards.
TEST_F(LineControl, DosCommandRunsThroughComspecAndRestoresTheScreen) {
    char folder[] = "/tmp/ostrel-dos-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string out = std::string(folder) + "/ran.txt";
    setenv("COMSPEC", "/bin/sh", 1);
    pc::put_text("before the command");
    use_full_screen();
    pc::goto_xy(19, 2);
    run_dos_command("echo ran $# > " + out);
    unsetenv("COMSPEC");
    EXPECT_EQ(screen_text(1, 2, 18), "before the command");
    EXPECT_EQ(pc::where_x(), 19);
    EXPECT_EQ(pc::where_y(), 2);
    FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[32] = {};
    ASSERT_NE(std::fgets(text, sizeof text, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(text, "ran 0\n");
    std::remove(out.c_str());
    rmdir(folder);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("PC_DISPLAY", "headless", 1);
    setenv("PC_CLOCK", "virtual", 1);
    for (const char* name : {"COM1", "COM2", "COM3", "COM4", "PC_KEYS", "PC_SCREEN"})
        unsetenv(name);
    pc::start(argc, argv, {"terminal_line_test", pc::DefaultDisplay::terminal});
    com_start();
    return RUN_ALL_TESTS();
}
