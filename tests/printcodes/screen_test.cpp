// dravix in-process: the colours and places of the screen, the boxes, the editor's chart moves.
// The program runs on the headless display and the virtual clock; timers look at video memory
// while the program waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/host/keyscript.h"
#include "platform/start.h"
#include "platform/video.h"
#include "printcodes/dravix.h"
#include "tests/common/headless_start.h"

using namespace dravix;

namespace fs = std::filesystem;

namespace {

struct Screen {
    std::vector<uint8_t> cells; // 4000 bytes: character, attribute
    uint8_t ch(int column, int row) const {
        return cells[size_t(((row - 1) * 80 + column - 1) * 2)];
    }
    uint8_t attr(int column, int row) const {
        return cells[size_t(((row - 1) * 80 + column - 1) * 2 + 1)];
    }
    std::string text(int column, int row, int count) const {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += char(ch(column + i, row));
        return s;
    }
};

Screen grab() {
    const uint8_t* video = pc::video_memory();
    return Screen{std::vector<uint8_t>(video, video + 4000)};
}

// Captures the screen when the active clock has moved on by after_ms.
void grab_later(uint32_t after_ms, Screen* into) {
    pc::timer_at(pc::now_us() + uint64_t(after_ms) * 1000, [into] { *into = grab(); });
}

constexpr uint8_t attr(uint8_t fg, uint8_t bg) {
    return uint8_t(fg + 16 * bg);
}

class Dravix : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/dravix-screen-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::current_path(dir);
        setenv("LPT1", (dir / "printer.out").c_str(), 1);
        test_support::start_headless("dravix", pc::DefaultDisplay::terminal);
    }
    static void TearDownTestSuite() {
        fs::current_path("/");
        fs::remove_all(dir);
    }
    void SetUp() override {
        fs::remove("DRAVIX.CFG");
        // The printer stays open for the whole process: empty its file, keep the file.
        if (fs::exists(dir / "printer.out")) fs::resize_file(dir / "printer.out", 0);
    }
    // Runs the whole program on a key script.
    static int run(const std::string& keys) {
        std::string error;
        EXPECT_TRUE(pc::keyscript_load(keys, &error)) << error;
        return dravix_run();
    }
    static std::vector<uint8_t> printed() {
        std::ifstream in(dir / "printer.out", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static inline fs::path dir;
};

TEST_F(Dravix, StartScreenPlacesAndColours) {
    Screen s;
    grab_later(1000, &s);
    EXPECT_EQ(run("<wait 2000><Esc>"), 0);
    ASSERT_EQ(s.cells.size(), 4000u);
    // Chart frame with its divider, cyan on black.
    EXPECT_EQ(s.ch(1, 2), 0xC9);
    EXPECT_EQ(s.ch(4, 2), 0xD1);
    EXPECT_EQ(s.ch(4, 10), 0xB3);
    EXPECT_EQ(s.ch(4, 23), 0xCF);
    EXPECT_EQ(s.ch(13, 23), 0xBC);
    EXPECT_EQ(s.attr(1, 2), attr(3, 0));
    // Chart lines, white: 000 .. 019, glyphs of 8, 10 and 13, a blank for 7.
    EXPECT_EQ(s.text(6, 3, 3), "000");
    EXPECT_EQ(s.text(6, 22, 3), "019");
    EXPECT_EQ(s.attr(6, 3), attr(15, 0));
    EXPECT_EQ(s.ch(11, 4), 1);
    EXPECT_EQ(s.ch(11, 10), ' ');
    EXPECT_EQ(s.ch(11, 11), 8);
    EXPECT_EQ(s.ch(11, 13), 10);
    EXPECT_EQ(s.ch(11, 16), 13);
    EXPECT_EQ(s.attr(11, 11), attr(15, 0));
    // Title, menu, instructions, key line and notice line.
    EXPECT_EQ(s.text(37, 3, 34), "D  R  A  V  I  X             v.1.0");
    EXPECT_EQ(s.attr(37, 3), attr(15, 0));
    EXPECT_EQ(s.ch(15, 2), 0xC9);
    EXPECT_EQ(s.ch(80, 4), 0xBC);
    EXPECT_EQ(s.text(27, 6, 24), "<A> Compressed .......  ");
    EXPECT_EQ(s.text(27, 15, 24), "<J> Custom Control ...  ");
    EXPECT_EQ(s.attr(27, 15), attr(14, 0));
    EXPECT_EQ(s.text(17, 18, 13), "Instructions:");
    EXPECT_EQ(s.attr(17, 20), attr(15, 0));
    EXPECT_EQ(s.text(16, 22, 64), std::string(key_line));
    EXPECT_EQ(s.attr(16, 22), attr(14, 4));
    EXPECT_EQ(s.attr(79, 22), attr(14, 4));
    EXPECT_EQ(s.ch(8, 24), 4);
    EXPECT_EQ(s.attr(8, 24), attr(7, 0));
}

TEST_F(Dravix, EditorColoursAndMarker) {
    Screen s;
    grab_later(1000, &s);
    EXPECT_EQ(run("E<Esc><Down><Enter><wait 2000><Esc><Esc>"), 0);
    EXPECT_EQ(s.text(16, 16, 19), "  <E> Control Code:");
    EXPECT_EQ(s.attr(16, 16), attr(14, 1));
    EXPECT_EQ(s.attr(79, 16), attr(14, 1));
    EXPECT_EQ(s.text(37, 16, 3), "1  ");
    EXPECT_EQ(s.attr(37, 16), attr(15, 1));
    EXPECT_EQ(s.text(16, 22, 64), std::string(edit_key_line));
    EXPECT_EQ(s.attr(16, 22), attr(14, 4));
    EXPECT_EQ(s.ch(2, 4), '-');
    EXPECT_EQ(s.ch(3, 4), 16);
    EXPECT_EQ(s.attr(2, 4), attr(14, 0));
    EXPECT_EQ(codes.slots[4][0], 1);
}

TEST_F(Dravix, SendingConfirmsInABox) {
    Screen s, still, gone;
    grab_later(1000, &s);
    grab_later(2990, &still);
    grab_later(3010, &gone);
    EXPECT_EQ(run("C<Enter><wait 4000><Esc>"), 0);
    EXPECT_EQ(printed(), std::vector<uint8_t>{7});
    EXPECT_EQ(s.ch(28, 10), 0xC9);
    EXPECT_EQ(s.ch(68, 12), 0xBC);
    EXPECT_EQ(s.attr(28, 10), attr(3, 1));
    EXPECT_EQ(s.text(38, 11, 19), "Control codes sent!");
    EXPECT_EQ(s.attr(38, 11), attr(14, 1));
    // The box stays for three seconds, then the menu under it is back.
    EXPECT_EQ(still.text(38, 11, 19), "Control codes sent!");
    EXPECT_EQ(gone.text(27, 10, 24), "<E> Italics ..........  ");
    EXPECT_EQ(gone.attr(28, 10), attr(14, 0));
}

// After an edit the prompt line is blank in yellow on black (the editor's colours); at the end
// the whole screen is blank in light grey on black.
TEST_F(Dravix, ClearedLines) {
    Screen s;
    grab_later(1000, &s);
    EXPECT_EQ(run("E<Esc><Down><Enter><Esc><wait 2000><Esc>"), 0);
    for (int column = 16; column <= 79; ++column) {
        EXPECT_EQ(s.ch(column, 16), ' ') << column;
        EXPECT_EQ(s.attr(column, 16), attr(14, 0)) << column;
    }
    EXPECT_EQ(s.text(16, 22, 64), std::string(key_line));
    const Screen end = grab();
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(end.ch(column, row), ' ') << column << "," << row;
            EXPECT_EQ(end.attr(column, row), attr(7, 0)) << column << "," << row;
        }
}

// The chart moves: (keys in the editor, chart top, marker row, selected code afterwards).
TEST_F(Dravix, ChartMoves) {
    auto repeat = [](const std::string& key, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += key;
        return s;
    };
    struct Case {
        std::string keys;
        int top, row, selected;
    } cases[] = {
        {"<Up>", 0, 3, 0},
        {repeat("<Down>", 19), 0, 22, 19},
        {repeat("<Down>", 20), 1, 22, 20},
        {repeat("<PgDn>", 11), 220, 3, 220},
        {repeat("<PgDn>", 11) + repeat("<Down>", 29) + "<PgDn>", 236, 3, 236},
        {repeat("<Down>", 29) + "<PgUp>", 0, 3, 0},
        {repeat("<Down>", 40) + "<PgUp>", 1, 22, 40 - 20},
        {repeat("<PgDn>", 12) + repeat("<Down>", 25), 236, 22, 255},
        {"HPQI", 0, 3, 0}, // typed letters are not cursor keys
    };
    for (const Case& c : cases) {
        chart_top = 0;
        marker_row = 3;
        selected_code = 0;
        std::string error;
        ASSERT_TRUE(pc::keyscript_load("A<Esc>" + c.keys + "<Esc><Esc>", &error)) << error;
        // dravix_run starts at the first page, as at program start.
        EXPECT_EQ(dravix_run(), 0);
        EXPECT_EQ(chart_top, c.top) << c.keys;
        EXPECT_EQ(marker_row, c.row) << c.keys;
        EXPECT_EQ(selected_code, c.selected) << c.keys;
        EXPECT_EQ(selected_code, chart_top + marker_row - 3);
    }
}

} // namespace
