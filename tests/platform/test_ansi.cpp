// The ANSI console driver against the text screen: characters, attributes, cursor, keyboard.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ansi.h"
#include "platform/keys.h"
#include "test_support.h"

using namespace pc;

namespace {

// Columns and rows are 1-based positions on the whole screen, whatever window is set. A cell is
// two bytes, the glyph first, so column 1 of row 2 is byte (80 + 0) * 2 = 160.
uint8_t char_at(int column, int row) {
    return video_memory()[((row - 1) * 80 + column - 1) * 2];
}
// The attribute is the odd byte behind the glyph, 161 for column 1 of row 2. Its low four bits are
// the foreground and its high four the background, so 0x17 is light grey on blue.
uint8_t attr_at(int column, int row) {
    return video_memory()[((row - 1) * 80 + column - 1) * 2 + 1];
}
// Both ends are included: columns 1 to 6 give six characters, which is what the comparisons with
// "STATUS" rely on.
std::string row_text(int row, int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c)
        s += char(char_at(c, row));
    return s;
}

// The driver on the terminal area of ostrel: a status row 1 that must stay, rows 2..25 its screen.
struct AnsiTest : PlatformTest {
    // Besides the run before each test, the table test calls this again for every case, so it has
    // to bring back the whole starting state: status text, window, cursor and a freshly loaded
    // driver.
    void SetUp() override {
        PlatformTest::SetUp();
        // Written before the window is narrowed. Afterwards text starts at screen row 2 and row 1
        // is out of reach.
        put_text("STATUS");
        // The window has 24 rows. Row y of the window is row y + 1 of the screen, which is why
        // cursor and cell expectations for the same spot differ by one.
        console_window(1, 2, 80, 25);
        ansi_load(true);
    }
    // Loading is a setting of the platform, not of the fixture object, so it is turned off here
    // instead of staying on after the test.
    void TearDown() override { ansi_load(false); }
};

// A cell of the screen as a case expects it (screen positions).
struct Cell {
    // After "\x1b[5;10HX" the X is expected at column 10, row 6 here, while the cursor row of the
    // same case is 5.
    int column, row;
    char ch;
    uint8_t attr;
};

} // namespace

// Every case feeds its bytes to a new screen and then compares the listed cells, the cursor and
// the status row. Expected attributes use the screen's colour numbers, not those of the sequences:
// 31 is red, which is 4 on the screen, and bold adds 8, giving 0x0C. In "\x1b[38;5;1;41m" the 5
// and the 1 belong to the 38, so the result is 0x47; read as blink and bold they would give 0xCF.
TEST_F(AnsiTest, SequencesAgainstTheScreen) {
    struct Case {
        const char* name;
        // Some literals are split after \x1b or \x07 because a hex escape takes in all hex digits
        // that follow: "\x1b" "7ab" written as one piece would be a single, far too large
        // character.
        std::string out;
        // May be empty, as for the clamped position, where the cursor alone shows the result.
        // Cells left out of the list are not compared.
        std::vector<Cell> cells;
        int x, y; // cursor after, window-relative
    } cases[] = {
        {"plain text in light grey", "AB", {{1, 2, 'A', 0x07}, {2, 2, 'B', 0x07}}, 3, 1},
        {"bold red, then blue background",
         "\x1b[1;31mR\x1b[0;44mB",
         {{1, 2, 'R', 0x0C}, {2, 2, 'B', 0x17}},
         3,
         1},
        {"blink is the bright background", "\x1b[5;30;46mI", {{1, 2, 'I', 0xB0}}, 2, 1},
        {"reverse swaps the colours",
         "\x1b[33;44;7mV\x1b[27mN",
         {{1, 2, 'V', 0x61}, {2, 2, 'N', 0x16}},
         3,
         1},
        {"concealed draws in the background", "\x1b[8;34;42mX", {{1, 2, 'X', 0x22}}, 2, 1},
        {"underline shows blue",
         "\x1b[4mU\x1b[1mu\x1b[24mx",
         {{1, 2, 'U', 0x01}, {2, 2, 'u', 0x09}, {3, 2, 'x', 0x0F}},
         4,
         1},
        {"bright colours of BBS art",
         "\x1b[93;104mX\x1b[39;49mY",
         {{1, 2, 'X', 0x9E}, {2, 2, 'Y', 0x07}},
         3,
         1},
        {"missing parameters are 0",
         "\x1b[31m\x1b[mZ\x1b[32;mW",
         {{1, 2, 'Z', 0x07}, {2, 2, 'W', 0x07}},
         3,
         1},
        {"256-colour numbers are not attributes", "\x1b[38;5;1;41mQ", {{1, 2, 'Q', 0x47}}, 2, 1},
        {"position H, relative to the window", "\x1b[5;10HX", {{10, 6, 'X', 0x07}}, 11, 5},
        {"position f, defaults 1", "ab\x1b[fX", {{1, 2, 'X', 0x07}}, 2, 1},
        {"position clamped to the window", "\x1b[99;99H", {}, 80, 24},
        {"position 0;0 is home", "\x1b[3;3H\x1b[0;0HX", {{1, 2, 'X', 0x07}}, 2, 1},
        {"up, down, forward, back",
         "\x1b[10;40H*\x1b[A\x1b[D+\x1b[2B\x1b[2D-\x1b[5C=",
         {{40, 11, '*', 0x07}, {40, 10, '+', 0x07}, {39, 12, '-', 0x07}, {45, 12, '=', 0x07}},
         46,
         11},
        {"moves stop at the edges",
         "\x1b[3;3H\x1b[9A\x1b[9DX\x1b[99C\x1b[99B",
         {{1, 2, 'X', 0x07}},
         80,
         24},
        {"save and restore",
         "\x1b[4;4H\x1b[sab\x1b[10;1H\x1b[uX",
         {{4, 5, 'X', 0x07}, {5, 5, 'b', 0x07}},
         5,
         4},
        {"ESC 7 and ESC 8 save and restore too",
         "\x1b[6;2H\x1b"
         "7ab\x1b[1;1H\x1b"
         "8Y",
         {{2, 7, 'Y', 0x07}},
         3,
         6},
        {"erase display clears the window and homes",
         "abc\x1b[3;3Hdef\x1b[2J",
         {{1, 1, 'S', 0x07}, {1, 2, ' ', 0x07}, {3, 4, ' ', 0x07}},
         1,
         1},
        {"erase display takes the background", "\x1b[44m\x1b[2J", {{80, 25, ' ', 0x17}}, 1, 1},
        {"erase below the cursor",
         "abc\r\ndef\x1b[1;2H\x1b[J",
         {{1, 2, 'a', 0x07}, {2, 2, ' ', 0x07}, {1, 3, ' ', 0x07}},
         2,
         1},
        {"erase above the cursor",
         "abc\r\ndef\x1b[2;2H\x1b[1J",
         {{3, 2, ' ', 0x07}, {2, 3, ' ', 0x07}, {3, 3, 'f', 0x07}},
         2,
         2},
        {"erase to end of line",
         "abcdef\x1b[3D\x1b[41m\x1b[K",
         {{3, 2, 'c', 0x07}, {4, 2, ' ', 0x47}, {80, 2, ' ', 0x47}},
         4,
         1},
        {"erase to start of line",
         "abcdef\x1b[3D\x1b[1K",
         {{4, 2, ' ', 0x07}, {5, 2, 'e', 0x07}},
         4,
         1},
        {"erase the whole line",
         "abcdef\x1b[3D\x1b[2K",
         {{1, 2, ' ', 0x07}, {6, 2, ' ', 0x07}},
         4,
         1},
        {"wrap off overwrites the last column",
         "\x1b[=7l" + std::string(79, '.') + "xyz",
         {{79, 2, '.', 0x07}, {80, 2, 'z', 0x07}, {1, 3, ' ', 0x07}},
         80,
         1},
        {"wrap back on", "\x1b[?7l\x1b[?7h" + std::string(81, '.'), {{1, 3, '.', 0x07}}, 2, 2},
        {"teletype controls as before",
         "ab\bX\rY\nZ\x07",
         {{1, 2, 'Y', 0x07}, {2, 2, 'X', 0x07}, {2, 3, 'Z', 0x07}},
         3,
         2},
        {"tab to the next multiple of 8",
         "a\tb\x1b[1;78H\tc",
         {{9, 2, 'b', 0x07}, {80, 2, 'c', 0x07}},
         1,
         2},
        {"code page 437 glyphs stay",
         "\xDB\xB0\xC9\x01",
         {{1, 2, '\xDB', 0x07}, {4, 2, '\x01', 0x07}},
         5,
         1},
        {"private modes dropped whole",
         "\x1b[?2004hroot\x1b[?25l#",
         {{1, 2, 'r', 0x07}, {5, 2, '#', 0x07}},
         6,
         1},
        {"what top sends",
         "\x1b(B\x1b[m\x1b[39;49m\x1b[Kok",
         {{1, 2, 'o', 0x07}, {3, 2, ' ', 0x07}},
         3,
         1},
        {"what clear sends",
         "xy\x1b[H\x1b[2J\x1b[3Jz",
         {{1, 2, 'z', 0x07}, {2, 2, ' ', 0x07}},
         2,
         1},
        {"titles dropped (BEL or ST)",
         "\x1b]0;user@host\x07"
         "a\x1b]2;t\x1b\\b",
         {{1, 2, 'a', 0x07}, {2, 2, 'b', 0x07}},
         3,
         1},
        {"unknown finals and intermediates dropped",
         "\x1b[12;3zA\x1b[1 qB\x1b#8C\x1b=D\x1b>E",
         {{1, 2, 'A', 0x07},
          {2, 2, 'B', 0x07},
          {3, 2, 'C', 0x07},
          {4, 2, 'D', 0x07},
          {5, 2, 'E', 0x07}},
         6,
         1},
        {"CAN cancels a sequence", "\x1b[31\x18Z", {{1, 2, 'Z', 0x07}}, 2, 1},
        {"ESC starts over", "\x1b[31\x1b[32mG", {{1, 2, 'G', 0x02}}, 2, 1},
        {"CR inside a sequence still acts", "abc\x1b[\r1mX", {{1, 2, 'X', 0x0F}}, 2, 1},
        {"a code page byte ends a sequence and shows",
         "\x1b[3\xDBq",
         {{1, 2, '\xDB', 0x07}, {2, 2, 'q', 0x07}},
         3,
         1},
        {"huge numbers are bounded", "\x1b[99999999999999999999;2HX", {{2, 25, 'X', 0x07}}, 3, 24},
        {"parameters past the 16th are ignored",
         "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;34mB",
         {{1, 2, 'B', 0x0F}},
         2,
         1},
    };
    for (const Case& c : cases) {
        // Without this a case would inherit the colours, wrap setting, saved position and text of
        // the one before. The expectations assume the cursor at the window's home and attribute
        // 0x07.
        SetUp();
        ansi_put_text(c.out);
        for (const Cell& cell : c.cells) {
            // The cast gives both sides the type char. Where char is signed, '\xDB' is -37 and
            // would not equal the 219 that the uint8_t holds.
            EXPECT_EQ(char(char_at(cell.column, cell.row)), cell.ch)
                << c.name << " at " << cell.column << "," << cell.row;
            EXPECT_EQ(attr_at(cell.column, cell.row), cell.attr)
                << c.name << " at " << cell.column << "," << cell.row;
        }
        // The cursor is read relative to the window, so 80, 24 is the bottom right corner of the
        // screen.
        EXPECT_EQ(where_x(), c.x) << c.name;
        EXPECT_EQ(where_y(), c.y) << c.name;
        // Checked in every case because clearing, upward moves and scrolling must all stop at the
        // window's top edge.
        EXPECT_EQ(row_text(1, 1, 6), "STATUS") << c.name;
    }
}

// The answer to a position request arrives as keystrokes, so it is read back through the BIOS key
// calls. Moving to row 3, column 7 and writing two letters leaves column 9; both numbers have two
// digits, hence 03;09.
TEST_F(AnsiTest, CursorReportIsTyped) {
    ansi_put_text("\x1b[3;7Hab\x1b[6n");
    std::string typed;
    while (bios_key_available())
        typed += char(bios_read_key() & 0xFF);
    EXPECT_EQ(typed, "\x1b[03;09R");
    // The status request 5n follows the position request and must add no keys: the text read back
    // is the one report and nothing more.
    ansi_put_text("\x1b[24;80H\x1b[6n\x1b[5n");
    typed.clear();
    while (bios_key_available())
        typed += char(bios_read_key() & 0xFF);
    EXPECT_EQ(typed, "\x1b[24;80R");
}

// A report is queued whole or not at all, since half a sequence in the key buffer would reach the
// program as stray keys.
TEST_F(AnsiTest, CursorReportThatDoesNotFitIsDropped) {
    for (int i = 0; i < 10; ++i)
        bios_key_typed(key_for_char('k'));
    ansi_put_text("\x1b[6n"); // 8 keys, 5 places left
    int keys = 0;
    // The read takes the key out before it is compared, so the first key of a partial report would
    // be lost here uncounted. The rest of it would still be waiting and fail the check for an
    // empty buffer.
    while (bios_key_available() && (bios_read_key() & 0xFF) == 'k')
        ++keys;
    EXPECT_EQ(keys, 10);
    EXPECT_FALSE(bios_key_available());
    // The buffer is empty again and has 15 places. The first report takes 8 and leaves 7, too few
    // for another, so the other 19 requests add nothing.
    for (int i = 0; i < 20; ++i)
        ansi_put_text("\x1b[6n"); // a flood: only whole reports, as many as fit
    keys = 0;
    // Each report ends in R, so adding the comparison as 0 or 1 counts the reports that arrived.
    while (bios_key_available())
        keys += (bios_read_key() & 0xFF) == 'R';
    EXPECT_EQ(keys, 1);
}

// A title string normally runs to BEL or ST. This one has neither, and the driver must give up
// dropping at some length below 2000, or all later output would vanish.
TEST_F(AnsiTest, LongStringsEndTheirDrop) {
    ansi_put_text("\x1b]" + std::string(2000, 'x'));
    ansi_put_char('!');
    EXPECT_EQ(char_at(1, 2), 'x'); // the excess of a runaway string shows
    // Back at the window's home, a title of ordinary length is dropped up to its BEL again, so the
    // ! lands in the first cell.
    ansi_put_text("\x1b[H\x1b]0;short\x07!");
    EXPECT_EQ(char_at(1, 2), '!');
}

TEST_F(AnsiTest, NotLoadedEveryByteIsAGlyph) {
    // The window and the status row from SetUp stay; just the interpretation of sequences goes.
    ansi_load(false);
    ansi_put_text("\x1b[31mX");
    // ESC itself takes a cell, so the sequence and the X fill exactly six columns. The X in the
    // sixth still has attribute 0x07.
    EXPECT_EQ(row_text(2, 1, 6), "\x1b[31mX");
    EXPECT_EQ(attr_at(6, 2), 0x07);
}

TEST_F(AnsiTest, LoadingStartsAfresh) {
    // Leaves three things behind: colours, wrap turned off and a sequence cut off after its
    // bracket.
    ansi_put_text("\x1b[31;44m\x1b[=7l\x1b[");
    ansi_load(true);
    // Had the unfinished sequence survived, the m would complete it and not show. With the dashes
    // there are 81 characters for 80 columns, so the last one goes to row 2 if wrapping works.
    ansi_put_text("m" + std::string(80, '-'));
    EXPECT_EQ(char_at(1, 2), 'm');
    EXPECT_EQ(attr_at(1, 2), 0x07);
    EXPECT_EQ(where_y(), 2); // wrap is on again
}

// Our own ANSI art screen (the file the ostrel test also draws over the line): colours and
// attributes cell by cell where they matter.
TEST_F(AnsiTest, ArtScreen) {
    // Binary mode keeps the bytes of the file as they are, line ends and code page 437 glyphs
    // included.
    std::ifstream in(ANSI_ART_FILE, std::ios::binary);
    // Stops here if the file can't be opened; otherwise each cell below would fail against a blank
    // screen and hide the cause.
    ASSERT_TRUE(in) << ANSI_ART_FILE;
    // The extra parentheses around the first iterator are needed: without them the line declares a
    // function named art.
    std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ansi_put_text(art);
    // Rows are screen rows, one more than the row the art addresses. Blank cells are listed too,
    // as their attribute shows where a colour ends or a background goes on.
    const Cell cells[] = {
        {10, 3, '\xC9', 0x1E}, {69, 3, '\xBB', 0x1E}, {10, 4, '\xBA', 0x1E}, {11, 4, ' ', 0x07},
        {26, 4, 'W', 0x1F},    {10, 5, '\xC8', 0x1E}, {10, 7, '\xDB', 0x04}, {14, 7, '\xDB', 0x0C},
        {58, 7, '\xDB', 0x07}, {62, 7, '\xDB', 0x0F}, {66, 7, ' ', 0x07},    {10, 8, '\xB0', 0x03},
        {22, 8, '<', 0x05},    {10, 10, ' ', 0x90},   {11, 10, 'B', 0x90},   {10, 11, ' ', 0x70},
        {19, 11, ' ', 0x07},   {20, 11, 'n', 0x07},   {1, 13, 'X', 0x04},    {11, 13, ' ', 0x04},
        {40, 15, '+', 0x04},   {40, 16, '*', 0x04},   {39, 17, '-', 0x04},   {70, 19, '0', 0x0A},
        {80, 19, 'A', 0x0A},   {1, 20, 'B', 0x0A},    {1, 21, 'S', 0x02},    {1, 24, 'A', 0x07},
    };
    for (const Cell& cell : cells) {
        EXPECT_EQ(char(char_at(cell.column, cell.row)), cell.ch) << cell.column << "," << cell.row;
        EXPECT_EQ(attr_at(cell.column, cell.row), cell.attr) << cell.column << "," << cell.row;
    }
    EXPECT_EQ(row_text(1, 1, 6), "STATUS");
    EXPECT_EQ(where_x(), 1);
    // Window row 24 is the last row of the screen, so the art is drawn down to the bottom.
    EXPECT_EQ(where_y(), 24);
}
