// notavo in-process: the shared random draw, the board's slot rule, the places and colours of
// the away box over whole passes, and the key buffer after the board and the notice. Runs on the
// headless display and the virtual clock; a timer looks at video memory while the program waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "messages/notavo.h"
#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/events.h"
#include "platform/host/keyscript.h"
#include "platform/keys.h"
#include "platform/random.h"
#include "platform/start.h"
#include "platform/video.h"
#include "tests/common/headless_start.h"

using namespace notavo;

namespace {

uint8_t cell_char(int column, int row) {
    return pc::video_memory()[size_t(((row - 1) * 80 + column - 1) * 2)];
}
uint8_t cell_attr(int column, int row) {
    return pc::video_memory()[size_t(((row - 1) * 80 + column - 1) * 2 + 1)];
}

void type_text(std::string_view text) {
    for (char c : text)
        pc::bios_key_typed(pc::key_for_char(uint8_t(c)));
}
void type_key(const char* name) {
    pc::bios_key_typed(*pc::key_for_name(name));
}

class Notavo : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_support::start_headless("notavo", pc::DefaultDisplay::terminal);
    }
    // Keeps the headless run from ending for want of keys while the program polls.
    static void keep_alive() {
        std::string error;
        ASSERT_TRUE(pc::keyscript_load("<wait 1000000>", &error)) << error;
    }
    void SetUp() override {
        keep_alive();
        reset_state();
    }
};

TEST(RandomDraw, SequenceFromZero) {
    pc::random_set_state(0);
    EXPECT_EQ(pc::random_draw(3), 0);
    EXPECT_EQ(pc::random_state(), 1u);
    EXPECT_EQ(pc::random_draw(3), 1); // state 134775814: 2056 mod 3
    EXPECT_EQ(pc::random_state(), 134775814u);
    EXPECT_EQ(pc::random_draw(0), 0);
    uint32_t state = 134775814u * 134775813u + 1u;
    EXPECT_EQ(pc::random_state(), state);
    pc::random_set_state(0xFFFFFFFFu);
    EXPECT_EQ(pc::random_draw(1000), ((0xFFFFFFFFu * 134775813u + 1u) >> 16) % 1000);
    pc::random_set_state(0);
}

TEST(Board, SlotRuleAndStoring) {
    BoardLine line;
    line.assign(blank_line);
    EXPECT_TRUE(line.is_free());
    line.assign("x"); // one character: the rest keeps its underscores
    EXPECT_EQ(line.text(), "x");
    EXPECT_TRUE(line.is_free());
    line.assign("Ann 555-0100");
    EXPECT_FALSE(line.is_free());
    line.assign(std::string(80, 'y')); // longer than the capacity is cut to 57
    EXPECT_EQ(line.text().size(), 57u);
}

// The first six passes: places and colours (read from video memory during each pass).
TEST_F(Notavo, SixPassesPlacesAndColours) {
    struct Seen {
        int left, top;
        uint8_t attr;
    };
    std::vector<Seen> seen;
    pc::random_set_state(0);
    std::function<void()> sample;
    pc::timer_id next_sample = 0;
    sample = [&] {
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column)
                if (cell_char(column, row) == 0xC9) { // the box's top left corner
                    const Seen s{column, row, cell_attr(column + 1, row + 1)};
                    if (seen.empty() || seen.back().left != s.left || seen.back().top != s.top ||
                        seen.back().attr != s.attr)
                        seen.push_back(s);
                }
        if (seen.size() == 6 && !quit_flag) {
            type_key("Esc");
            type_key("Enter");
        }
        next_sample = pc::timer_at(pc::now_us() + 1'000'000, sample);
    };
    type_text("Gone to lunch\rBack at two\r");
    next_sample = pc::timer_at(pc::now_us() + 1'000'000, sample);
    EXPECT_EQ(notavo_run(), 0);
    pc::timer_cancel(next_sample);
    const int want_x[6] = {0, 0, 14, 0, 14, 14}, want_y[6] = {0, -6, -6, -6, -6, 8};
    const uint8_t want_bg[6] = {1, 4, 5, 1, 4, 5};
    ASSERT_GE(seen.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(seen[i].left, 18 + want_x[i]) << "pass " << i + 1;
        EXPECT_EQ(seen[i].top, 7 + want_y[i]) << "pass " << i + 1;
        EXPECT_EQ(seen[i].attr, uint8_t(7 + 16 * want_bg[i])) << "pass " << i + 1;
    }
    EXPECT_TRUE(quit_flag);
    // The last screen is cleared.
    for (int column = 1; column <= 80; ++column)
        EXPECT_EQ(cell_char(column, 10), ' ');
}

// Inside one pass: title, away lines, strip and marquee colours.
TEST_F(Notavo, BoxContents) {
    away_line_1 = "Gone to lunch";
    away_line_2 = "Back at two";
    x_shift = y_shift = 0;
    box_colour = 1;
    prompt_text = "Press F1 to post a message.  Thanks for your help! ...  "
                  "       Press F1 to post a message.  Thanks for your help! ..." +
                  std::string(50, ' ');
    bool looked = false;
    // After the growing phase (47 steps of 150 ms), the strip shows 47 characters of the text.
    pc::timer_at(pc::now_us() + 60 * 150'000, [&] {
        looked = true;
        EXPECT_EQ(cell_char(37, 8), 'N');
        EXPECT_EQ(cell_attr(37, 8), 14 + 16 * 1);
        EXPECT_EQ(cell_char(20, 10), 'G');
        EXPECT_EQ(cell_attr(20, 10), 15 + 16 * 1);
        std::string strip;
        for (int column = 19; column <= 65; ++column)
            strip += char(cell_char(column, 13));
        EXPECT_NE(strip.find_first_not_of(' '), std::string::npos);
        EXPECT_NE(prompt_text.find(strip), std::string::npos) << strip;
        EXPECT_EQ(cell_attr(19, 13), 14);
        EXPECT_EQ(cell_attr(65, 13), 14);
        EXPECT_EQ(cell_attr(18, 13), 7 + 16 * 1); // the frame
    });
    away_pass();
    EXPECT_TRUE(looked);
    EXPECT_EQ(colour_step, 2);
    EXPECT_EQ(box_colour, 4);
    EXPECT_EQ(prompt_text.size(), 167u);
}

// F1 gives two codes, 0 and 59, and each key check reads one: the board opens at the check after
// the one that read the 0, one step (150 ms) later.
TEST_F(Notavo, F1OpensTheBoardOneStepAfterItsZero) {
    away_line_1 = away_line_2 = "";
    x_shift = y_shift = 0;
    box_colour = 1;
    prompt_text = std::string(167, '*');
    const uint64_t start = pc::now_us();
    auto at_ms = [start](uint32_t ms, std::function<void()> action) {
        pc::timer_at(start + uint64_t(ms) * 1000, std::move(action));
    };
    auto board_open = [] { return cell_char(10, 5) == 0xC9; };
    bool open_early = true, open_later = false;
    // Key checks come every 150 ms from the start of the pass: the 0 is read at 1050 ms.
    at_ms(1000, [] { type_key("F1"); });
    at_ms(1190, [&] { open_early = board_open(); });
    at_ms(1210, [&] {
        open_later = board_open();
        type_text("\r");
    });
    at_ms(1500, [] { type_key("Esc"); });
    at_ms(1800, [] { type_text("\r"); });
    away_pass();
    EXPECT_FALSE(open_early);
    EXPECT_TRUE(open_later);
    EXPECT_TRUE(quit_flag);
}

struct Cell {
    int column, row;
    uint8_t ch, attr;
};

void expect_cells(const std::vector<Cell>& cells, const char* what) {
    for (const Cell& c : cells) {
        EXPECT_EQ(cell_char(c.column, c.row), c.ch) << what << " " << c.column << "," << c.row;
        EXPECT_EQ(cell_attr(c.column, c.row), c.attr) << what << " " << c.column << "," << c.row;
    }
}

// The places and colours of the owner's screen, the board and the full notice, looked at while
// each waits for keys.
TEST_F(Notavo, ScreensPlacesAndColours) {
    pc::text_background(0);
    type_text("a");
    pc::timer_at(pc::now_us() + 100'000, [] {
        expect_cells({{16, 7, 0xC9, 4},
                      {68, 15, 0xBC, 4},
                      {16, 11, 0xBA, 4},
                      {26, 9, 'T', 14},
                      {20, 11, 'a', 15},
                      {21, 11, '_', 15},
                      {20, 12, '_', 15},
                      {20, 14, 'V', 7}},
                     "owner");
        type_text("\r\r");
    });
    owner_entry();
    EXPECT_EQ(away_line_1, "a");
    EXPECT_EQ(prompt_text.size(), 167u);

    board[1].assign("Ann");
    pc::timer_at(pc::now_us() + 500'000, [] {
        expect_cells({{10, 5, 0xC9, 4},
                      {74, 22, 0xBC, 4},
                      {26, 7, 'I', 14},
                      {14, 9, 'T', 2},
                      {14, 10, 'A', 7},
                      {14, 11, '_', 15},
                      {70, 11, '_', 15},
                      {14, 12, '_', 7},
                      {23, 21, 'T', 7}},
                     "board");
        type_text("Bob\r");
    });
    show_board();
    EXPECT_EQ(board[2].text(), "Bob");

    pc::timer_at(pc::now_us() + 500'000, [] {
        expect_cells({{16, 7, 0xC9, 4},
                      {68, 12, 0xBC, 4},
                      {21, 8, 'M', 14},
                      {21, 9, 'n', 14},
                      {29, 11, 'P', 15}},
                     "notice");
        type_text("x");
    });
    show_full_notice();
}

// Keys typed ahead while the board is open do not reach the next pass.
TEST_F(Notavo, BoardEmptiesTheKeyBuffer) {
    type_text("Ann 555-0100\rextra keys");
    show_board();
    EXPECT_EQ(board[1].text(), "Ann 555-0100");
    EXPECT_TRUE(board[2].is_free());
    EXPECT_FALSE(pc::key_pressed());
}

// F1 pressed to leave the full notice is taken whole, so the notice does not come back.
TEST_F(Notavo, FullNoticeTakesTheWholeKey) {
    for (int k = 1; k <= board_slots; ++k)
        board[size_t(k)].assign("taken");
    type_key("F1");
    show_full_notice();
    EXPECT_FALSE(pc::key_pressed());
    // The notice's box is closed again.
    EXPECT_NE(cell_char(16, 7), 0xC9);
}

TEST_F(Notavo, FieldEditing) {
    pc::clear_window();
    struct Case {
        std::string keys; // "\b" backspace, "\r" Enter
        int maximum;
        std::string text;
    } cases[] = {
        {"\r", 45, ""},
        {"\bab\r", 45, "ab"},
        {"abc\b\bd\r", 45, "ad"},
        {"12345", 5, "12345"}, // ends by itself when full
        {"\b\b12345", 5, "12345"},
    };
    for (const Case& c : cases) {
        type_text(c.keys);
        EXPECT_EQ(read_field(20, 11, c.maximum), c.text) << c.keys;
        clear_key_buffer();
    }
    // Extended keys add the character of their scan code: F1 ';', Up 'H'.
    type_key("F1");
    type_key("Up");
    type_key("Enter");
    EXPECT_EQ(read_field(20, 11, 45), ";H");
    // Backspace at the start writes an underscore there.
    pc::goto_xy(20, 12);
    pc::put_char('x');
    type_text("\b\r");
    EXPECT_EQ(read_field(20, 12, 45), "");
    EXPECT_EQ(cell_char(20, 12), '_');
}

} // namespace
