// The savers in-process on the headless display and the virtual clock: the entry screen and its
// key rules, the display table, the worked geometry of the strip and the limits, and the first
// passes of both figures against a model of the design written here from its rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/bgi.h"
#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/events.h"
#include "platform/cpu.h"
#include "platform/host/keyscript.h"
#include "platform/keys.h"
#include "platform/random.h"
#include "platform/start.h"
#include "platform/video.h"
#include "savers/savers.h"
#include "tests/common/headless_start.h"

namespace {

// Two bytes a cell, the character first, with places counted from 1: column 16, row 7 is byte (6 *
// 80 + 15) * 2 = 990.
uint8_t cell_char(int column, int row) {
    return pc::video_memory()[size_t(((row - 1) * 80 + column - 1) * 2)];
}
// The mask keeps only the low half of the attribute, so the checks on colour say nothing about the
// background.
uint8_t cell_fg(int column, int row) {
    return pc::video_memory()[size_t(((row - 1) * 80 + column - 1) * 2 + 1)] & 15;
}
std::string row_text(int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c)
        s += char(cell_char(c, row));
    return s;
}

class Savers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_support::start_headless("savers_test", pc::DefaultDisplay::terminal);
    }
    // The platform is started once for the whole suite, so each test first clears what an earlier
    // one may have left: waiting keys, an open graphics mode, the text screen and the random
    // state. The script loaded holds a wait and no key, so the input comes from type().
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pc::keyscript_load("<wait 100000000>", &error)) << error;
        pc::bios_flush_keys();
        pc::closegraph();
        pc::bios_set_video_mode(3);
        pc::random_set_state(0);
    }
    void TearDown() override {
        pc::closegraph();
        unsetenv("PC_ADAPTER");
    }
    // Queues whole BIOS key words, the character in the low byte and the scan code in the high
    // byte. Tests call it before the code that reads them, which then finds its keys waiting.
    static void type(const std::vector<uint16_t>& words) {
        for (uint16_t w : words)
            pc::bios_key_typed(w);
    }
    // The name has to be one the platform knows, because the result is dereferenced at once.
    static uint16_t key(const char* name) { return *pc::key_for_name(name); }
    static uint16_t ch(char c) { return pc::key_for_char(uint8_t(c)); }
    // Opens graphics as the program would on the given adapter. The adapter, the figure and the
    // text size are set before start_graphics runs; the size goes back to 1 so that a 2 from an
    // earlier start cannot pass for a fresh result. The /H switch is in argv both times, but an
    // argument count of 1 leaves it out.
    static void start(const char* adapter, bool high, const savers::Figure& f) {
        setenv("PC_ADAPTER", adapter, 1);
        savers::figure = &f;
        savers::text_size = 1;
        static char prog[] = "saver", sw[] = "/H";
        char* argv[] = {prog, sw, nullptr};
        savers::start_graphics(high ? 2 : 1, argv);
    }
};

TEST_F(Savers, EntryScreenBoxPromptFieldAndNotice) {
    type({ch('O'), ch('k'), key("Enter")});
    EXPECT_EQ(savers::enter_message(), "Ok");
    // 201, 187, 200 and 188 are the double-line corners of code page 437, and 205 and 186 its
    // double sides; the box spans columns 16 to 68 and rows 7 to 14.
    EXPECT_EQ(cell_char(16, 7), 201);
    EXPECT_EQ(cell_char(68, 7), 187);
    EXPECT_EQ(cell_char(16, 14), 200);
    EXPECT_EQ(cell_char(68, 14), 188);
    for (int c = 17; c <= 67; ++c) {
        ASSERT_EQ(cell_char(c, 7), 205);
        ASSERT_EQ(cell_char(c, 14), 205);
        ASSERT_EQ(cell_fg(c, 7), 4);
    }
    for (int r = 8; r <= 13; ++r) {
        ASSERT_EQ(cell_char(16, r), 186);
        ASSERT_EQ(cell_char(68, r), 186);
        ASSERT_EQ(cell_fg(68, r), 4);
    }
    EXPECT_EQ(row_text(9, 26, 58), "TYPE IN A MESSAGE OR PRESS ENTER:");
    EXPECT_EQ(cell_fg(26, 9), 15);
    // The field is 35 columns wide, 25 to 59, so two typed characters leave 33 underscores.
    EXPECT_EQ(row_text(11, 25, 59), "Ok" + std::string(33, '_'));
    EXPECT_EQ(cell_fg(40, 11), 15);
    EXPECT_NE(cell_char(20, 13), ' ');
    EXPECT_EQ(cell_fg(20, 13), 15);
    EXPECT_EQ(cell_char(19, 13), ' ');
}

TEST_F(Savers, EntryKeyRules) {
    // The two words sit on either side of the limit: character 127 is kept, character 128 is
    // ignored.
    const uint16_t del127 = 0x0E7F, high_char = 0x0080 | (0x10 << 8);
    // cursor_column counts from 1 and is 25 plus the number of characters kept. Up has scan code
    // 48 hex, the letter H, and Left has 4B hex, the letter K, so these two keys give HK and
    // column 27.
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
        std::string want;
        int cursor_column;
    } cases[] = {
        {"backspace on an empty field",
         {key("Backspace"), key("Backspace"), ch('a'), key("Enter")},
         "a",
         26},
        {"backspace frees the column", {ch('a'), ch('b'), key("Backspace"), key("Enter")}, "a", 26},
        {"an arrow key types its scan code's letter",
         {key("Up"), key("Left"), key("Enter")},
         "HK",
         27},
        {"Esc, control codes and 128..255 ignored, 127 kept",
         {key("Esc"), key("Tab"), ch(1), high_char, del127, key("Enter")},
         "\x7f",
         26},
        {"Enter on an empty field", {key("Enter")}, "", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting the text mode again clears the screen, so the field of the case before cannot
        // satisfy the checks.
        pc::bios_set_video_mode(3);
        type(c.keys);
        EXPECT_EQ(savers::enter_message(), c.want);
        // The hardware column counts from 0, the table from 1.
        EXPECT_EQ(pc::hw_cursor_column() + 1, c.cursor_column);
        // The cell at the cursor must still be an underscore; after a Backspace this shows that
        // the deleted letter was painted over.
        EXPECT_EQ(cell_char(c.cursor_column, 11), '_');
        // The characters kept stand in the field, in white (code 127 as its own glyph).
        EXPECT_EQ(row_text(11, 25, 24 + int(c.want.size())), c.want);
        for (int col = 25; col < 25 + int(c.want.size()); ++col)
            EXPECT_EQ(cell_fg(col, 11), 15);
    }
    // The 35th character ends the entry; the key after it stays waiting.
    pc::bios_set_video_mode(3);
    std::vector<uint16_t> keys;
    for (int i = 0; i < 35; ++i)
        keys.push_back(ch(char('a' + i % 26)));
    keys.push_back(key("Esc"));
    type(keys);
    EXPECT_EQ(savers::enter_message().size(), 35u);
    // The 35th character has index 34, and 34 % 26 = 8 gives the letter i, in column 25 + 34 = 59.
    EXPECT_EQ(cell_char(59, 11), 'i');
    EXPECT_EQ(pc::bios_peek_key() & 0xFF, 27);
}

TEST_F(Savers, DisplayTable) {
    // The switch matters on two of the adapters tried with it: ega and ega64 go from 200 to 350
    // lines, though only ega also doubles its text. On vga both rows are the same.
    struct Row {
        const char* adapter;
        bool high;
        int16_t driver, mode, speed, text;
        int width, height;
    } rows[] = {
        {"cga", false, 1, 1, 7, 1, 320, 200},      {"mcga", false, 2, 1, 7, 1, 320, 200},
        {"ega", false, 3, 0, 16, 1, 640, 200},     {"ega", true, 3, 1, 16, 2, 640, 350},
        {"ega64", false, 4, 0, 16, 1, 640, 200},   {"ega64", true, 4, 1, 16, 1, 640, 350},
        {"egamono", false, 5, 3, 16, 1, 640, 350}, {"ibm8514", false, 6, 1, 16, 1, 1024, 768},
        {"herc", false, 7, 0, 16, 1, 720, 348},    {"att400", false, 8, 1, 7, 1, 320, 200},
        {"vga", false, 9, 2, 16, 2, 640, 480},     {"vga", true, 9, 2, 16, 2, 640, 480},
        {"pc3270", false, 1, 1, 7, 1, 320, 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.adapter) + (r.high ? " /H" : ""));
        start(r.adapter, r.high, savers::lines_figure);
        EXPECT_EQ(savers::graph_driver, r.driver);
        EXPECT_EQ(savers::graph_mode, r.mode);
        EXPECT_EQ(savers::speed_range, r.speed);
        EXPECT_EQ(savers::text_size, r.text);
        EXPECT_EQ(savers::max_x, r.width - 1);
        EXPECT_EQ(savers::max_y, r.height - 1);
        // The ring starts out filled with the middle of the screen, for cga 319 / 2 = 159 across
        // and 199 / 2 = 99 down; its last and first entries are looked at.
        EXPECT_EQ(savers::ring[99].x1, (r.width - 1) / 2);
        EXPECT_EQ(savers::ring[0].y2, (r.height - 1) / 2);
        pc::closegraph();
    }
    // A slash followed by h in either case is enough, and further letters do no harm; a dash, a
    // missing slash or a bare slash is no switch.
    EXPECT_TRUE(savers::is_high_res_switch("/h"));
    EXPECT_TRUE(savers::is_high_res_switch("/Hires"));
    EXPECT_FALSE(savers::is_high_res_switch("-h"));
    EXPECT_FALSE(savers::is_high_res_switch("h"));
    EXPECT_FALSE(savers::is_high_res_switch("/"));
}

TEST_F(Savers, WorkedGeometryOfTheStrip) {
    // The rows are worked out from the bottom. On cga, with max_y 199 and size 1, the strip starts
    // at 199 - (8 + 4) = 187, its text two rows lower at 189, and the pattern ends three rows
    // above it at 184. On vga, with 479 and size 2, the same steps give 459, 461 and 456.
    struct Row {
        const char* adapter;
        int limit_x, limit_y, strip_top, text_top, centre, size;
    } rows[] = {{"cga", 317, 184, 187, 189, 159, 1}, {"vga", 637, 456, 459, 461, 319, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.adapter);
        start(r.adapter, false, savers::lines_figure);
        EXPECT_EQ(savers::limit_x, r.limit_x);
        EXPECT_EQ(savers::limit_y, r.limit_y);
        pc::GraphicsFrame& f = pc::graphics_frame();
        // Colour 1 everywhere shows two things at once: rows above the strip must keep it, and a 1
        // left inside the strip would be taken for a text pixel.
        std::fill(f.pixels.begin(), f.pixels.end(), uint8_t(1));
        savers::draw_message_strip("MMM");
        int min_x = 9999, max_x = -1, min_y = 9999, max_y = -1;
        for (int y = 0; y < f.height_px; ++y)
            for (int x = 0; x < f.width_px; ++x) {
                uint8_t v = f.pixels[size_t(y * f.width_px + x)];
                if (y < r.strip_top) {
                    ASSERT_EQ(v, 1) << "above the strip " << x << "," << y;
                } else if (v) {
                    ASSERT_EQ(v, savers::max_colour);
                    min_x = std::min(min_x, x);
                    max_x = std::max(max_x, x);
                    min_y = std::min(min_y, y);
                    max_y = std::max(max_y, y);
                }
            }
        // "M" fills its cell's first row and its width but for the last column.
        EXPECT_EQ(min_y, r.text_top);
        // An upper limit instead of an equality, because the glyph may leave its lowest row blank.
        EXPECT_LE(max_y, r.text_top + 8 * r.size - 1);
        // Three characters are 24 pixels wide at size 1, so they begin 12 * size left of the
        // centre: 159 - 12 = 147 on cga and 319 - 24 = 295 on vga.
        EXPECT_EQ(min_x, r.centre - 12 * r.size);
        EXPECT_LE(max_x, r.centre + 12 * r.size - 1);
        pc::closegraph();
    }
}

// The design's rules, written out again: positions, colours, ring and the random draws.
struct Model {
    const savers::Figure* f;
    int16_t lx, ly, maxc, speed;
    int16_t x1, y1, x2, y2, dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0;
    // cc and sc count the passes left before a new colour and new speeds are drawn. sc starts at
    // 0, so the first pass draws speeds; pos is the ring slot in turn, counted from 1.
    int16_t colour = 0, cc = 0, sc = 0, pos = 1;
    std::vector<std::array<int16_t, 4>> ring;
    uint32_t state = 0;

    // The state wraps at 32 bits and the result is its high word modulo n. The state moves on even
    // when n is 0, so every call counts in the sequence. From state 0 the first call leaves state
    // 1 and returns 0; the second leaves 134775814, whose high word is 2056.
    uint16_t draw(uint16_t n) {
        state = state * 134775813u + 1u;
        return n ? uint16_t((state >> 16) % n) : 0;
    }
    // A move that would leave 1 + margin to limit - margin only reverses the speed, and the point
    // stands still for that pass. With margin 8 and limit 317, a point at 305 with speed 6 would
    // reach 311, beyond 309, so it stays at 305 and its speed becomes -6.
    void step(int16_t& p, int16_t& v, int16_t limit) const {
        int n = p + v;
        if (n < 1 + f->margin || n > limit - f->margin)
            v = int16_t(-v);
        else
            p = int16_t(n);
    }
    // Takes two draws, the colour before its duration. Colour 0, which erases, is never chosen,
    // and the colour lasts one or two periods. From state 0 the draws are 0 and 2056 % 2 = 0,
    // giving colour 1 for one period.
    void pick_colour() {
        colour = int16_t(draw(uint16_t(maxc)) + 1);
        cc = int16_t((draw(2) + 1) * f->colour_period);
    }
    // One pass; returns the set erased and the set drawn.
    std::pair<std::array<int16_t, 4>, std::array<int16_t, 4>> pass() {
        // Copied before anything moves, because the new set goes into this same slot below.
        auto erased = ring[size_t(pos - 1)];
        if (cc == 0) pick_colour();
        if (sc == 0) {
            // Both x speeds are drawn before both y speeds; since all draws share one sequence,
            // another order would hand out different values. A range of 7 gives -3 to 3, a range
            // of 16 gives -8 to 7.
            for (int16_t* v : {&dx1, &dx2, &dy1, &dy2})
                *v = int16_t(draw(uint16_t(speed)) - speed / 2);
            // The speeds hold for an even number of passes, from 2 to twice speed_draws.
            sc = int16_t((draw(f->speed_draws) + 1) * 2);
        }
        step(x1, dx1, lx);
        step(x2, dx2, lx);
        step(y1, dy1, ly);
        step(y2, dy2, ly);
        // This draw happens on every pass, whether or not it comes to anything. A 3 pulls x1 and
        // y2 to the middle of their pairs; the middle of two values within the margin is within it
        // too, so no new range check is needed.
        if (draw(5) == 3) {
            x1 = int16_t((x1 + x2) / 2);
            y2 = int16_t((y1 + y2) / 2);
        }
        ring[size_t(pos - 1)] = {x1, y1, x2, y2};
        // The slot number runs from 1 to 100 and starts over, so a set is erased 100 passes after
        // it was drawn.
        pos = pos == 100 ? 1 : int16_t(pos + 1);
        --cc;
        --sc;
        return {erased, {x1, y1, x2, y2}};
    }
};

// Draws a set as the design says, with the interface's own primitives.
void draw_expected(const savers::Figure& f, const std::array<int16_t, 4>& s, int16_t colour) {
    // Mirroring maps x to w - x and y to h - y, with w and h the last column and row of the
    // pattern: on cga column 1 pairs with 316.
    const int16_t w = savers::limit_x, h = savers::limit_y;
    // Colour 0 turns the same calls into an eraser, as the same primitives cover the same pixels.
    pc::setcolor(colour);
    if (&f == &savers::lines_figure) {
        pc::line(s[0], s[1], s[2], s[3]);
        pc::line(int16_t(w - s[0]), s[1], int16_t(w - s[2]), s[3]);
        pc::line(s[0], int16_t(h - s[1]), s[2], int16_t(h - s[3]));
        pc::line(int16_t(w - s[0]), int16_t(h - s[1]), int16_t(w - s[2]), int16_t(h - s[3]));
    } else {
        pc::circle(s[0], s[1], 8);
        pc::circle(int16_t(w - s[0]), s[1], 8);
        pc::circle(s[0], int16_t(h - s[1]), 8);
        pc::circle(int16_t(w - s[0]), int16_t(h - s[1]), 8);
    }
}

TEST_F(Savers, FirstPassesFollowTheModel) {
    // Each case runs for more than 100 passes, so the ring comes round and sets drawn earlier are
    // erased as well as the starting one.
    struct Case {
        const savers::Figure* f;
        const char* adapter;
        int passes;
    } cases[] = {{&savers::lines_figure, "cga", 230},
                 {&savers::circles_figure, "vga", 330},
                 {&savers::circles_figure, "ega", 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f->program) + " on " + c.adapter);
        start(c.adapter, false, *c.f);
        // With an empty message the strip holds no lit pixel, which the check below limit_y at the
        // end relies on.
        savers::message = "";
        savers::message_timer = 0;
        savers::draw_message_strip(savers::message);
        Model m{
            c.f,        savers::limit_x, savers::limit_y, savers::max_colour, savers::speed_range,
            savers::x1, savers::y1,      savers::x2,      savers::y2};
        m.ring.assign(100, {savers::x1, savers::y1, savers::x2, savers::y2});
        // Program and model both begin at state 0 and both pick a colour before the first pass.
        // From here on they have to make the same draws in the same order; one draw more or less
        // would shift all that follow.
        pc::random_set_state(0);
        savers::pick_colour();
        m.pick_colour();
        pc::GraphicsFrame& frame = pc::graphics_frame();
        std::vector<uint8_t> before = frame.pixels;
        for (int p = 1; p <= c.passes; ++p) {
            ASSERT_FALSE(savers::pattern_pass());
            auto [erased, drawn] = m.pass();
            ASSERT_EQ(savers::x1, m.x1) << "pass " << p;
            ASSERT_EQ(savers::y1, m.y1) << "pass " << p;
            ASSERT_EQ(savers::x2, m.x2) << "pass " << p;
            ASSERT_EQ(savers::y2, m.y2) << "pass " << p;
            ASSERT_EQ(savers::figure_colour, m.colour) << "pass " << p;
            // From pass 101 on, the erased set is one that a pass has stored.
            if (p > 100) {
                ASSERT_NE(erased[0] | erased[1], 0);
            }
            // The picture is the one before, with the old set erased and the new set drawn.
            std::vector<uint8_t> after = frame.pixels;
            // The expected picture is built in the live frame, because the drawing primitives
            // write there. If it matches, the frame again holds what the program drew, and the
            // next pass can go on from it.
            frame.pixels = before;
            // Erasing comes first, so that the new set stays whole where the two cross.
            draw_expected(*c.f, erased, 0);
            draw_expected(*c.f, drawn, m.colour);
            ASSERT_TRUE(frame.pixels == after) << "pass " << p;
            before = after;
        }
        // Nothing right of limit_x or below limit_y, and the pattern mirrored both ways.
        const int w = frame.width_px;
        for (int y = 0; y <= savers::max_y; ++y)
            for (int x = 0; x <= savers::max_x; ++x) {
                uint8_t v = frame.pixels[size_t(y * w + x)];
                if (x > savers::limit_x || y > savers::limit_y) {
                    ASSERT_EQ(v, 0) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(v, frame.pixels[size_t(y * w + savers::limit_x - x)]) << x << "," << y;
                ASSERT_EQ(v, frame.pixels[size_t((savers::limit_y - y) * w + x)]) << x << "," << y;
            }
        pc::closegraph();
    }
}

TEST_F(Savers, CircleCentresKeepTheirMargin) {
    start("cga", false, savers::circles_figure);
    pc::random_set_state(0);
    savers::pick_colour();
    for (int p = 0; p < 3000; ++p) {
        savers::pattern_pass();
        // With a margin of 8 the centres stay within 9 to 309 across and 9 to 176 down on cga. A
        // circle of radius 8 then reaches from 1 to the limit at most.
        for (int16_t x : {savers::x1, savers::x2})
            ASSERT_TRUE(x >= 9 && x <= savers::limit_x - 8) << x;
        for (int16_t y : {savers::y1, savers::y2})
            ASSERT_TRUE(y >= 9 && y <= savers::limit_y - 8) << y;
    }
}

} // namespace

namespace {

// Leftmost lit column of the strip's text rows.
int strip_text_left() {
    // Scans column by column, so the first lit pixel found is the leftmost whatever its row. The
    // rows start three below limit_y, at the top of the strip, and a blank strip gives -1.
    const pc::GraphicsFrame& f = pc::graphics_frame();
    for (int x = 0; x < f.width_px; ++x)
        for (int y = savers::limit_y + 3; y < f.height_px; ++y)
            if (f.pixels[size_t(y * f.width_px + x)]) return x;
    return -1;
}

// Keys in the pattern loop: one code is read per pass, and any code 27 ends the loop, also the
// scan-code half of an extended key (Alt-] is 0 then 27); every other code is thrown away.
TEST_F(Savers, PatternLoopReadsOneCodePerPassAndEndsOnAny27) {
    // Scan code 27 with character 0: the first pass reads the 0 and goes on, the second reads the
    // 27 and ends.
    const uint16_t alt_bracket = 0x1B00;
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
        int ends_at; // the pass that returns true; 0: none of the first six
    } cases[] = {
        {"Esc ends the first pass", {key("Esc")}, 1},
        {"a letter takes one pass, the Esc after it the next", {ch('x'), key("Esc")}, 2},
        {"an arrow key's two codes take two passes", {key("Up"), key("Esc")}, 3},
        {"the scan-code half 27 of an extended key", {alt_bracket}, 2},
        {"Enter, Space, Backspace and a function key do not end it",
         {key("Enter"), ch(' '), key("Backspace"), key("F1")},
         0},
    };
    for (const savers::Figure* f : {&savers::lines_figure, &savers::circles_figure})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f->program) + ": " + c.what);
            start("cga", false, *f);
            EXPECT_EQ(savers::last_key, ' ');
            savers::pick_colour();
            type(c.keys);
            int ended = 0;
            // Six passes are enough for the case without an end: Enter, Space and Backspace take
            // one each and F1 takes two, five in all, which leaves the queue empty for the check
            // below.
            for (int p = 1; p <= 6 && !ended; ++p)
                if (savers::pattern_pass()) ended = p;
            EXPECT_EQ(ended, c.ends_at);
            EXPECT_EQ(pc::bios_peek_key(), 0) << "every key read, one code a pass";
            pc::closegraph();
        }
}

// The strip's rows, from its top row max_y - (h + 4) to the bottom.
std::vector<uint8_t> strip_rows() {
    const pc::GraphicsFrame& f = pc::graphics_frame();
    const int top = savers::max_y - (8 * savers::text_size + 4);
    return {f.pixels.begin() + top * f.width_px, f.pixels.end()};
}

TEST_F(Savers, MessageShiftsAfterItsPassesAndBack) {
    // With five blanks in front the text is 40 characters long, 320 pixels on cga and 640 on vga,
    // which is exactly the width of the screen.
    const std::string longest = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXY"; // 35, 40 when shifted
    // passes is how long the message stands before it moves, 350 for the circles and 1200 for the
    // lines. shift_px is two and a half characters of 8 pixels: 20 at size 1, 40 at size 2.
    struct Case {
        const savers::Figure* f;
        const char* adapter;
        std::string text;
        int passes, shift_px;
    } cases[] = {{&savers::circles_figure, "vga", "MMMM", 350, 40},
                 {&savers::lines_figure, "cga", "MMMM", 1200, 20},
                 {&savers::circles_figure, "vga", longest, 350, 40},
                 {&savers::circles_figure, "cga", longest, 350, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f->program) + " on " + c.adapter + ": " + c.text);
        start(c.adapter, false, *c.f);
        savers::message = c.text;
        savers::message_timer = 0;
        savers::shift_phase = 0;
        savers::draw_message_strip(savers::message);
        savers::pick_colour();
        const int left = strip_text_left();
        const std::vector<uint8_t> unshifted = strip_rows();
        // Stops one pass short, so that the single pass after the checks has to be the one that
        // shifts.
        for (int p = 1; p < c.passes; ++p)
            savers::pattern_pass();
        EXPECT_EQ(savers::message, c.text);
        EXPECT_EQ(strip_text_left(), left);
        savers::pattern_pass();
        // The text is centred, so five blanks in front start it two and a half characters further
        // left while its letters begin five later, a net move of two and a half to the right.
        EXPECT_EQ(savers::message, "     " + c.text);
        EXPECT_EQ(savers::shift_phase, 1);
        EXPECT_EQ(strip_text_left(), left + c.shift_px) << "two and a half characters";
        // The whole text moved right, every character of it still there.
        const std::vector<uint8_t> shifted = strip_rows();
        const int w = pc::graphics_frame().width_px;
        for (size_t i = 0; i < shifted.size(); ++i) {
            const int x = int(i % size_t(w));
            // Columns left of the shift must be blank. Elsewhere x is at least shift_px, so the
            // index stays within the same row of the old strip.
            ASSERT_EQ(shifted[i], x < c.shift_px ? 0 : unshifted[i - size_t(c.shift_px)])
                << "strip pixel " << x << "," << i / size_t(w);
        }
        for (int p = 0; p < c.passes; ++p)
            savers::pattern_pass();
        EXPECT_EQ(savers::message, c.text);
        EXPECT_EQ(savers::shift_phase, 0);
        EXPECT_TRUE(strip_rows() == unshifted);
        pc::closegraph();
    }
}

} // namespace

namespace {

// The whole run: the pattern loop runs with interrupts masked, the BIOS keyboard service still
// brings the Esc typed meanwhile, and the text mode is back afterwards with interrupts enabled.
// Timers run inside the platform's waits: in the loop's drawing waits the program's mask shows;
// inside the BIOS keyboard service interrupts are enabled while it runs.
TEST_F(Savers, PatternRunsMaskedUntilAnEscArrives) {
    setenv("PC_ADAPTER", "ega", 1);
    // Queued before the run: these keys answer the entry screen, and the Enter lets the pattern
    // start.
    type({ch('H'), ch('i'), key("Enter")});
    int masked_in_graphics = 0, samples = 0;
    // A timer fires once, so each sample sets the next one 50 ms later; the 30th types the Esc
    // instead and sets none. The function captures itself by reference and has to outlive the
    // timers it sets.
    std::function<void()> sample = [&] {
        if (pc::video_kind() == pc::VideoKind::indexed && !pc::interrupts_enabled())
            ++masked_in_graphics;
        if (++samples == 30)
            pc::bios_key_typed(key("Esc"));
        else
            pc::timer_at(pc::now_us() + 50'000, sample);
    };
    pc::timer_at(pc::now_us() + 50'000, sample);
    static char prog[] = "msgcircles";
    char* argv[] = {prog, nullptr};
    uint64_t t0 = pc::now_us();
    savers::run_saver(savers::circles_figure, 1, argv);
    // Fewer than 30 is allowed, because samples during the entry screen or inside the keyboard
    // service do not count.
    EXPECT_GT(masked_in_graphics, 20);
    EXPECT_TRUE(pc::interrupts_enabled());
    EXPECT_EQ(pc::video_kind(), pc::VideoKind::text);
    EXPECT_EQ(savers::message, "Hi");
    // The Esc comes after 30 * 50 ms = 1.5 s, which leaves the loop 100 ms to end.
    EXPECT_LT(pc::now_us() - t0, 1'600'000u) << "the Esc ended the loop at once";
}

} // namespace
