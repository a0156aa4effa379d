/*
 * Tests text output through the console calls and reads the result straight from video memory,
 * along with the cursor, the attribute and the mode. The window set by console_window decides
 * where text wraps, scrolls and clears, and cursor positions count from its corner, while the
 * helpers here take screen positions. Further tests cover the code page 437 table in both
 * directions, UTF-8 output, and what a mode change resets. The last one draws text in CGA graphics
 * and compares it with the font pixel by pixel.
 */
#include <algorithm>
#include <string>

#include "platform/font.h"
#include "platform/video_render.h"
#include "test_support.h"

using namespace pc;

namespace {

// The text of screen row (1-based) from column first to last.
std::string row_text(int row, int first = 1, int last = 80) {
    // Reads the glyph bytes, which lie at even offsets, with both end columns included.
    std::string s;
    for (int c = first; c <= last; ++c)
        s += char(video_memory()[((row - 1) * 80 + c - 1) * 2]);
    return s;
}
// The attribute is the odd byte of a cell; column 80 of row 1 is at offset 79 * 2 + 1 = 159.
uint8_t attr_at(int column, int row) {
    return video_memory()[((row - 1) * 80 + column - 1) * 2 + 1];
}

} // namespace

using ConsoleTest = PlatformTest;

TEST_F(ConsoleTest, TeletypeRules) {
    struct Case {
        const char* name;
        std::string out;
        int x, y;         // cursor after, window-relative
        // Padded with blanks to six characters, so the comparison also shows that nothing was
        // drawn behind the text.
        const char* row1; // first 6 columns of screen row 1
    } cases[] = {
        {"plain", "abc", 4, 1, "abc   "},
        {"bell draws nothing",
         "a\x07"
         "b",
         3, 1, "ab    "},
        {"backspace moves left", "abc\b\bX", 3, 1, "aXc   "},
        {"backspace stops at column 1", "\b\b\bZ", 2, 1, "Z     "},
        {"CR to column 1", "abc\rX", 2, 1, "Xbc   "},
        {"LF down, same column", "ab\nc", 4, 2, "ab    "},
        {"control glyphs", std::string("\x01\x02\x1b", 3), 4, 1, "\x01\x02\x1b   "},
    };
    for (const Case& c : cases) {
        // Puts the cursor back to the corner and blanks the screen, as every case expects to start
        // at column 1 of row 1.
        SetUp();
        put_text(c.out);
        EXPECT_EQ(where_x(), c.x) << c.name;
        EXPECT_EQ(where_y(), c.y) << c.name;
        EXPECT_EQ(row_text(1, 1, 6), c.row1) << c.name;
    }
}

TEST_F(ConsoleTest, WrapAtRightEdge) {
    put_text(std::string(80, 'x'));
    // The wrap comes with the 80th character itself, not with the one after it: the cursor is on
    // row 2 before y is written.
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 2);
    put_char('y');
    EXPECT_EQ(row_text(2, 1, 1), "y");
}

TEST_F(ConsoleTest, ScrollInsideWindowKeepsTheRest) {
    // 80 * 25 characters fill the last cell too, and the wrap after it scrolls once. Rows 1 to 24
    // stay full of # and row 25 is blank, so the rows checked around the window must still be all
    // #.
    put_text(std::string(80 * 25, '#')); // full screen of #, scrolled once
    console_window(11, 5, 20, 7);        // 10 x 3 window
    // Setting a window also moves the cursor to its corner.
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    text_color(14);
    text_background(1);
    clear_window();
    // Four lines in a window of three rows scroll it once, which pushes row1 out at the top.
    put_text("row1\r\nrow2\r\nrow3\r\nrow4");
    EXPECT_EQ(row_text(5, 11, 20), "row2      ");
    EXPECT_EQ(row_text(6, 11, 20), "row3      ");
    EXPECT_EQ(row_text(7, 11, 20), "row4      ");
    EXPECT_EQ(attr_at(20, 7), 0x1E); // the new row is blank in the current colours
    // The neighbours above, to the left and below: a scroll of whole screen rows would have moved
    // the part beside the window as well.
    EXPECT_EQ(row_text(4, 11, 20), "##########");
    EXPECT_EQ(row_text(5, 1, 10), "##########");
    EXPECT_EQ(row_text(8, 11, 20), "##########");
    // Wrapping at the window's right edge, then scrolling from the bottom row.
    goto_xy(1, 3);
    // Twelve characters in ten columns from the bottom row: the first ten fill it, the wrap
    // scrolls them up to screen row 6, and AB starts the new bottom row.
    put_text("0123456789AB");
    EXPECT_EQ(row_text(6, 11, 20), "0123456789");
    EXPECT_EQ(row_text(7, 11, 20), "AB        ");
    EXPECT_EQ(where_x(), 3);
    EXPECT_EQ(where_y(), 3);
}

TEST_F(ConsoleTest, GotoOutsideWindowIsIgnored) {
    console_window(1, 2, 80, 25);
    goto_xy(5, 3);
    // The hardware cursor counts screen rows from 0. Row 3 of a window that begins at screen row 2
    // is screen row 4, which is 3 there.
    EXPECT_EQ(hw_cursor_row(), 3);
    // The row exists on the screen but not in the window, and the position is ignored as a whole
    // instead of being clamped to row 24.
    goto_xy(1, 25); // row 25 of a 24-row window
    EXPECT_EQ(where_x(), 5);
    EXPECT_EQ(where_y(), 3);
    goto_xy(0, 1);
    EXPECT_EQ(where_x(), 5);
    // The right edge, 4, lies left of the left edge, 5. The old window and its cursor stay in
    // force.
    console_window(5, 5, 4, 10); // impossible: ignored
    EXPECT_EQ(where_y(), 3);
}

TEST_F(ConsoleTest, ColoursAndClearToEol) {
    text_color(15);
    text_background(4);
    EXPECT_EQ(text_attr(), 0x4F);
    // A colour above 15 sets the top bit of the attribute. From 0x4F, colour 18 replaces the
    // foreground with 2, keeps background 4 and adds 0x80: 0x02 + 0x40 + 0x80 = 0xC2.
    text_color(16 + 2);
    EXPECT_EQ(text_attr(), 0xC2);
    set_text_attr(0x07);
    put_text("abcdef");
    goto_xy(3, 1);
    text_background(1);
    // Blanks from the cursor's own column to the right edge, with the attribute in force now.
    // Columns 1 and 2 keep both their letters and the old 0x07.
    clear_to_eol();
    EXPECT_EQ(row_text(1, 1, 6), "ab    ");
    EXPECT_EQ(attr_at(3, 1), 0x17);
    EXPECT_EQ(attr_at(80, 1), 0x17);
    EXPECT_EQ(attr_at(2, 1), 0x07);
}

TEST_F(ConsoleTest, TextModeResetsWindowAndClears) {
    bios_set_video_mode(4);
    // A small window left over from before. If it outlived the mode change, goto_xy(80, 25) below
    // would be ignored and the column check would fail.
    console_window(10, 10, 20, 20);
    text_mode_co80();
    EXPECT_EQ(bios_video_mode(), 3);
    EXPECT_EQ(video_kind(), VideoKind::text);
    goto_xy(80, 25);
    EXPECT_EQ(where_x(), 80);
    EXPECT_EQ(row_text(1, 1, 3), "   ");
    EXPECT_EQ(attr_at(1, 1), 0x07);
}

TEST_F(ConsoleTest, Cp437Glyphs) {
    EXPECT_EQ(cp437_unicode(0x01), U'\u263A');
    EXPECT_EQ(cp437_unicode(0x03), U'\u2665');
    EXPECT_EQ(cp437_unicode(0x41), U'A');
    EXPECT_EQ(cp437_unicode(0xC9), U'\u2554');
    EXPECT_EQ(cp437_unicode(0xCD), U'\u2550');
    EXPECT_EQ(cp437_unicode(0xB3), U'\u2502');
    EXPECT_EQ(cp437_unicode(0xE1), U'\u00DF');
    // Code 0 has no picture of its own and maps to a space.
    EXPECT_EQ(cp437_unicode(0x00), U' ');
}

// Typed characters back to code page 437: the same table both ways.
TEST_F(ConsoleTest, Cp437BytesOfTypedCharacters) {
    // -1 stands for characters that can't be typed as a byte. That includes U+263A, which is the
    // glyph of code 1: as a key, code 1 would be a control character.
    const std::pair<char32_t, int> cases[] = {
        {U' ', 0x20},      {U'A', 0x41},      {U'~', 0x7E},      {U'\u00C7', 0x80},
        {U'\u00DF', 0xE1}, {U'\u25A0', 0xFE}, {U'\u00A0', 0xFF}, // the no-break space
        {U'\u263A', -1},   {U'\u2302', -1},   {U'\u20AC', -1},   {U'\x7F', -1},
    };
    for (auto [u, b] : cases)
        EXPECT_EQ(cp437_byte(u), b) << "U+" << std::hex << uint32_t(u);
    // Stops before 0xFF, which the table above checks through the no-break space. Codes below 0x80
    // are left out because the control glyphs don't map back.
    for (int b = 0x80; b < 0xFF; ++b)
        EXPECT_EQ(cp437_byte(cp437_unicode(uint8_t(b))), b) << b;
}

TEST_F(ConsoleTest, Utf8Encoding) {
    // One character for each encoded length from one to four bytes. U+00DF is 11 011111 in binary,
    // which gives 0xC0 + 3 and 0x80 + 0x1F, the bytes C3 9F.
    std::string out;
    append_utf8(out, U'A');
    append_utf8(out, U'\u00DF');
    append_utf8(out, U'\u2554');
    append_utf8(out, U'\U0001F600');
    EXPECT_EQ(out, "A\xC3\x9F\xE2\x95\x94\xF0\x9F\x98\x80");
}

TEST_F(ConsoleTest, VideoModesClearAndReport) {
    // The letter and the hidden cursor are there to be undone: the mode change has to clear the
    // memory and show the cursor again.
    put_text("x");
    set_cursor_visible(false);
    bios_set_video_mode(4);
    EXPECT_EQ(video_kind(), VideoKind::cga4);
    EXPECT_EQ(bda_read8(0x49), 4);
    EXPECT_TRUE(
        std::all_of(video_memory(), video_memory() + 0x4000, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(cursor_visible());
    bios_set_cga_palette(0);
    bios_set_background(0x11);
    EXPECT_EQ(cga_palette_id(), 0);
    EXPECT_EQ(cga_background(), 0x11);
    set_indexed_mode(0x12, 640, 480, 1.0);
    EXPECT_EQ(video_kind(), VideoKind::indexed);
    EXPECT_EQ(graphics_frame().pixels.size(), 640u * 480u);
    EXPECT_EQ(graphics_frame().palette[15].r, 0xFF);
    // The count has to grow with the mode change, so that a reader who compares it notices the new
    // screen.
    uint64_t before = video_generation();
    bios_set_video_mode(3);
    EXPECT_GT(video_generation(), before);
    EXPECT_EQ(video_kind(), VideoKind::text);
    EXPECT_EQ(video_memory()[0], ' ');
    EXPECT_EQ(video_memory()[1], 0x07);
    // The attribute of the last cell, at 80 * 25 * 2 - 1. A cleared text screen is blanks in light
    // grey, not zero bytes as in graphics.
    EXPECT_EQ(video_memory()[3999], 0x07);
    EXPECT_EQ(hw_cursor_column(), 0);
}

// In CGA graphics the teletype draws 8 x 8 glyphs in colour 3 in a 40 x 25 grid, and a line
// feed on the last row scrolls the picture up by one cell row.
TEST_F(ConsoleTest, TeletypeInCgaGraphicsDrawsTheGraphicsFont) {
    const GraphicsFont* font = graphics_font();
    // Must come before cell_matches is used, which reads glyphs through this pointer.
    ASSERT_NE(font, nullptr);
    bios_set_video_mode(4);
    // Compares all 64 pixels of a cell, counted from 0. The unset ones must be colour 0, so
    // leftovers of another glyph also make it fail.
    auto cell_matches = [&](uint8_t ch, int column0, int row0) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int px = column0 * 8 + x, py = row0 * 8 + y;
                // The top bit of a glyph row is its leftmost pixel: x = 0 tests 0x80 and x = 7
                // tests 0x01.
                uint8_t want = (font->glyph(ch)[y] & (0x80 >> x)) ? 3 : 0;
                if (cga_pixel(video_memory(), px, py) != want) return false;
            }
        return true;
    };
    put_text("AB\r\nC");
    EXPECT_TRUE(cell_matches('A', 0, 0));
    EXPECT_TRUE(cell_matches('B', 1, 0));
    EXPECT_TRUE(cell_matches('C', 0, 1));
    EXPECT_EQ(hw_cursor_column(), 1);
    EXPECT_EQ(hw_cursor_row(), 1);
    // From row 1, 23 line feeds reach row 24, the last of 25 counted from 0, so nothing has
    // scrolled yet.
    for (int i = 0; i < 23; ++i)
        put_text("\r\n");
    EXPECT_TRUE(cell_matches('C', 0, 1)); // still on the screen, at the bottom row
    put_text("\r\n");                     // one more: everything moves up one cell row
    // The scroll moves C from row 1 to row 0, over the place of A, while the cursor stays on the
    // bottom row.
    EXPECT_FALSE(cell_matches('A', 0, 0));
    EXPECT_TRUE(cell_matches('C', 0, 0));
    EXPECT_EQ(hw_cursor_row(), 24);
}
