// The window kit: ten whole-screen slots, a stack of ten boxed windows, cursor visibility and
// direct writes into video memory.
#include "platform/wintt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/text/text.h"
#include "platform/video.h"

namespace pc {
namespace {

// Keeps copies of the text screen with its cursor and draws boxes and strings straight into video
// memory. Numbered slots hold whole screens and can be restored repeatedly, while windows is a
// stack: each close puts back what the latest recorded open covered, so opens and closes must pair
// up. Drawing goes through put, which drops cells outside the screen, and ends with video_touched.
// All state is file-wide and lasts until wintt_reset.
constexpr int slot_count = 10, max_depth = 10;

struct CursorState {
    int column0 = 0, row0 = 0;
    bool visible = true;
};

// Positions here are 0-based as the hardware calls use them, unlike the 1-based cells elsewhere in
// this file.
CursorState cursor_now() {
    return {hw_cursor_column(), hw_cursor_row(), cursor_visible()};
}

void cursor_put(const CursorState& c) {
    set_hw_cursor(c.column0, c.row0);
    set_cursor_visible(c.visible);
}

struct Slot {
    std::vector<uint8_t> screen; // empty = free
    CursorState cursor;
};
// Slot numbers index the array directly, so element 0 is spare.
std::array<Slot, slot_count + 1> slots; // 1..10

struct SavedWindow {
    int left = 0, top = 0, right = -1, bottom = -1; // absolute, 1-based; empty when right < left
    std::vector<uint8_t> cells;
    CursorState cursor;
};
std::vector<SavedWindow> windows;
// windows.size() equals the smaller of open_depth and max_depth.
int open_depth = 0; // counts opens beyond the ten that were ignored too

// Does no range check, so callers must pass 1..80 and 1..25: (1, 1) is offset 0, (80, 25) is
// offset 3998.
uint8_t* cell(int column1, int row1) {
    return video_memory() + ((row1 - 1) * text_columns + (column1 - 1)) * 2;
}

// Foreground bit 4 moves to attribute bit 7: 14 on 1 gives 0x1E, 0x1E on 1 gives 0x9E.
uint8_t make_attr(uint8_t foreground, uint8_t background) {
    return uint8_t((foreground & 0x0F) | ((background & 0x0F) << 4) |
                   ((foreground & 0x10) ? 0x80 : 0));
}

void put(int column1, int row1, uint8_t ch, uint8_t attr) {
    if (column1 < 1 || column1 > text_columns || row1 < 1 || row1 > text_rows) return;
    uint8_t* p = cell(column1, row1);
    p[0] = ch;
    p[1] = attr;
}

struct BoxGlyphs {
    uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};
constexpr BoxGlyphs single_line{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr BoxGlyphs double_line{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

} // namespace

void screen_save(int slot) {
    if (slot < 1 || slot > slot_count) return;
    slots[slot].screen.assign(video_memory(), video_memory() + text_bytes);
    slots[slot].cursor = cursor_now();
}

void screen_restore(int slot) {
    if (slot < 1 || slot > slot_count || slots[slot].screen.empty()) return;
    std::memcpy(video_memory(), slots[slot].screen.data(), text_bytes);
    cursor_put(slots[slot].cursor);
    video_touched();
}

void screen_dispose(int slot) {
    if (slot < 1 || slot > slot_count) return;
    // An empty vector is what marks the slot free for screen_restore.
    slots[slot].screen.clear();
    slots[slot].screen.shrink_to_fit();
}

void window_open(int left, int top, int right, int bottom, uint8_t foreground, uint8_t background,
                 int style) {
    // Counted before the limit test, so that window_close can tell which closes belong to ignored
    // opens.
    ++open_depth;
    if (open_depth > max_depth) return;
    SavedWindow w;
    // Only the saved rectangle is clamped. The drawing below keeps the given edges, so a box
    // partly off the screen loses those sides instead of shrinking.
    w.left = std::max(left, 1);
    w.top = std::max(top, 1);
    w.right = std::min(right, text_columns);
    w.bottom = std::min(bottom, text_rows);
    w.cursor = cursor_now();
    if (w.left <= w.right && w.top <= w.bottom) {
        for (int r = w.top; r <= w.bottom; ++r)
            w.cells.insert(w.cells.end(), cell(w.left, r),
                           cell(w.left, r) + (w.right - w.left + 1) * 2);
    }
    // Pushed even when nothing was on the screen to save, since the matching close pops one entry
    // regardless.
    windows.push_back(std::move(w));

    uint8_t a = make_attr(foreground, background);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            put(c, r, ' ', a);
    // A box one column wide or one row high has no room for a frame and is only filled.
    if ((style == 1 || style == 2) && right > left && bottom > top) {
        const BoxGlyphs& g = style == 2 ? double_line : single_line;
        for (int c = left + 1; c < right; ++c) {
            put(c, top, g.horizontal, a);
            put(c, bottom, g.horizontal, a);
        }
        for (int r = top + 1; r < bottom; ++r) {
            put(left, r, g.vertical, a);
            put(right, r, g.vertical, a);
        }
        put(left, top, g.top_left, a);
        put(right, top, g.top_right, a);
        put(left, bottom, g.bottom_left, a);
        put(right, bottom, g.bottom_right, a);
    }
    video_touched();
}

void window_close() {
    if (open_depth == 0) return;
    --open_depth;
    // After eleven opens the first close lowers the depth to 10 and stops here; the next lowers it
    // to 9 and pops the tenth window.
    if (open_depth >= max_depth) return; // the matching open was ignored
    SavedWindow w = std::move(windows.back());
    windows.pop_back();
    if (!w.cells.empty()) {
        size_t width_bytes = size_t(w.right - w.left + 1) * 2;
        for (int r = w.top; r <= w.bottom; ++r)
            std::memcpy(cell(w.left, r), w.cells.data() + size_t(r - w.top) * width_bytes,
                        width_bytes);
    }
    cursor_put(w.cursor);
    video_touched();
}

void cursor_on() {
    set_cursor_visible(true);
}
void cursor_off() {
    set_cursor_visible(false);
}

void write_at(int column, int row, uint8_t foreground, uint8_t background, std::string_view text) {
    if (row < 1 || row > text_rows) return;
    uint8_t a = make_attr(foreground, background);
    // Characters left of column 1 are dropped but still advance the position: "ABCD" at column -1
    // shows C in column 1.
    int c = column;
    for (char ch : text) {
        if (c > text_columns) break;
        put(c, row, static_cast<uint8_t>(ch), a);
        ++c;
    }
    video_touched();
}

void wintt_reset() {
    for (Slot& s : slots)
        s = Slot{};
    windows.clear();
    open_depth = 0;
}

} // namespace pc
