/*
 * Checks the text-window routines by reading the 80 by 25 text screen straight out of video
 * memory, two bytes a cell, with columns and rows counted from 1. The tests draw through windows,
 * saved screens or direct writes, then compare single cells or whole 4000-byte snapshots. The
 * platform is reset before each test, so the cursor, the untouched cells and their attribute 0x07
 * start from a known state.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/wintt.h"
#include "test_support.h"

using namespace pc;

namespace {
uint8_t ch_at(int column, int row) {
    return video_memory()[((row - 1) * 80 + column - 1) * 2];
}
uint8_t attr_at(int column, int row) {
    return video_memory()[((row - 1) * 80 + column - 1) * 2 + 1];
}
std::vector<uint8_t> screen() {
    return {video_memory(), video_memory() + 4000};
}
} // namespace

using WinttTest = PlatformTest;

TEST_F(WinttTest, DoubleBoxIsDrawnAndFilled) {
    window_open(10, 5, 20, 9, 3, 1, 2);
    EXPECT_EQ(ch_at(10, 5), 0xC9);
    EXPECT_EQ(ch_at(20, 5), 0xBB);
    EXPECT_EQ(ch_at(10, 9), 0xC8);
    EXPECT_EQ(ch_at(20, 9), 0xBC);
    EXPECT_EQ(ch_at(15, 5), 0xCD);
    EXPECT_EQ(ch_at(15, 9), 0xCD);
    EXPECT_EQ(ch_at(10, 7), 0xBA);
    EXPECT_EQ(ch_at(20, 7), 0xBA);
    EXPECT_EQ(ch_at(15, 7), ' ');
    // The background stands in the high half of the attribute and the foreground in the low half:
    // 3 on 1 gives 0x13.
    EXPECT_EQ(attr_at(15, 7), 0x13);
    EXPECT_EQ(attr_at(10, 5), 0x13);
    EXPECT_EQ(ch_at(21, 7), ' ');
    EXPECT_EQ(attr_at(21, 7), 0x07);
    window_close();
    window_open(1, 1, 3, 3, 7, 0, 1);
    EXPECT_EQ(ch_at(1, 1), 0xDA);
    EXPECT_EQ(ch_at(3, 3), 0xD9);
    EXPECT_EQ(ch_at(2, 1), 0xC4);
    EXPECT_EQ(ch_at(1, 2), 0xB3);
}

TEST_F(WinttTest, NestingTenDeepRestoresEveryLayer) {
    put_text("base text");
    goto_xy(40, 12);
    std::vector<std::vector<uint8_t>> before;
    for (int i = 0; i < 10; ++i) {
        before.push_back(screen());
        window_open(2 + i, 2 + i, 40 + i, 12 + i, 15, uint8_t(i % 8), 2);
    }
    auto tenth = screen();
    window_open(1, 1, 80, 25, 14, 4, 2); // an eleventh: ignored
    EXPECT_EQ(screen(), tenth);
    window_close(); // its close is ignored too
    EXPECT_EQ(screen(), tenth);
    // Windows close in reverse order, so closing window i must bring back the snapshot taken just
    // before it was opened.
    for (int i = 9; i >= 0; --i) {
        window_close();
        EXPECT_EQ(screen(), before[size_t(i)]) << "layer " << i;
    }
    EXPECT_EQ(where_x(), 40);
    EXPECT_EQ(where_y(), 12);
    window_close(); // nothing open: no effect
    EXPECT_EQ(screen(), before[0]);
}

TEST_F(WinttTest, SlotsHoldScreenAndCursor) {
    put_text("saved");
    cursor_off();
    screen_save(1);
    clear_window();
    cursor_on();
    goto_xy(7, 7);
    screen_restore(1);
    EXPECT_EQ(ch_at(1, 1), 's');
    EXPECT_EQ(where_x(), 6);
    EXPECT_EQ(where_y(), 1);
    EXPECT_FALSE(cursor_visible());
    screen_dispose(1);
    clear_window();
    screen_restore(1); // freed: nothing
    EXPECT_EQ(ch_at(1, 1), ' ');
    screen_restore(0);
    screen_restore(11);
    screen_save(11);
}

TEST_F(WinttTest, WriteAtIsDirectAndCutAtColumn80) {
    goto_xy(3, 4);
    // Of the nine characters five fit in columns 76 to 80: CR and LF take a cell each like
    // letters, c lands in column 80, and defg is dropped instead of wrapping to row 3.
    write_at(76, 2, 14, 1, std::string("ab\r\ncdefg"));
    EXPECT_EQ(ch_at(76, 2), 'a');
    EXPECT_EQ(ch_at(78, 2), '\r');
    EXPECT_EQ(ch_at(79, 2), '\n');
    EXPECT_EQ(ch_at(80, 2), 'c');
    EXPECT_EQ(ch_at(1, 3), ' ');
    EXPECT_EQ(attr_at(76, 2), 0x1E);
    EXPECT_EQ(where_x(), 3);
    EXPECT_EQ(where_y(), 4);
    write_at(1, 26, 7, 0, "x"); // off screen: nothing
    write_at(1, 0, 7, 0, "x");
}
