// The CRT-style console: window, teletype output into video memory, colours, key reads with
// extended keys as 0 + scan code, Ctrl-Break handling, and the speaker.
#include "platform/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/display/display.h"
#include "platform/exit.h"
#include "platform/font.h"
#include "platform/host_file.h"
#include "platform/text/text.h"
#include "platform/video.h"
#include "platform/video_render.h"

namespace pc {
namespace {

// The window in absolute 1-based positions.
int win_left = 1, win_top = 1, win_right = text_columns, win_bottom = text_rows;
// Colour attribute for new and blanked cells: bits 0-3 foreground, bits 4-6 background, bit 7 set
// by text_color's 0x10 flag.
uint8_t attr = 0x07;
// Empty is -1 and not 0, because a key word of 0x0000 leaves a genuine second code of 0 to be
// read.
int pending_scan = -1; // second code of an extended key, not yet read
unsigned speaker_hz = 0;

// Positions are absolute and 1-based, two bytes per cell (character, then attribute). Nothing is
// range-checked here, so callers clamp to the window first.
uint8_t* cell(int column1, int row1) {
    return video_memory() + ((row1 - 1) * text_columns + (column1 - 1)) * 2;
}

int cursor_column1() {
    return hw_cursor_column() + 1;
}
int cursor_row1() {
    return hw_cursor_row() + 1;
}
void set_cursor1(int column1, int row1) {
    set_hw_cursor(column1 - 1, row1 - 1);
}

void blank_row(int row1, int from_column1, int to_column1) {
    for (int c = from_column1; c <= to_column1; ++c) {
        uint8_t* p = cell(c, row1);
        p[0] = ' ';
        p[1] = attr;
    }
}

// Rows are copied from the top down, so each one is read before it is overwritten. In a one-row
// window the loop does nothing and the row is just blanked. Callers must call video_touched
// themselves.
void scroll_window_up() {
    int width = win_right - win_left + 1;
    for (int r = win_top; r < win_bottom; ++r)
        std::copy_n(cell(win_left, r + 1), width * 2, cell(win_left, r));
    blank_row(win_bottom, win_left, win_right);
}

// Moves the cursor one row down, scrolling the window at its bottom row.
void line_feed(int column1, int row1) {
    if (row1 >= win_bottom)
        scroll_window_up();
    else
        ++row1;
    set_cursor1(column1, row1);
}

std::string speaker_log;
int speaker_log_kept = -1; // a device or FIFO, open for the run

// Each line holds the clock in milliseconds and the frequency, 0 for silence. A failed append is
// ignored: the reason in why is dropped and the program runs on.
void log_speaker(unsigned hz) {
    if (speaker_log.empty()) return;
    char line[48];
    std::snprintf(line, sizeof line, "%llu %u\n", static_cast<unsigned long long>(now_us() / 1000),
                  hz);
    std::string why;
    host_file_append_text(speaker_log, speaker_log_kept, line, &why);
}

void set_speaker(unsigned hz) {
    // Repeating the current frequency neither restarts the tone nor adds a log line.
    if (hz == speaker_hz) return;
    speaker_hz = hz;
    display().tone(hz);
    log_speaker(hz);
}

// Teletype in CGA mode 4, as the BIOS does it: 40 x 25 cells of 8 x 8 pixels over the whole
// screen, glyphs in colour 3 on colour 0, scrolling the picture up by one cell row.
constexpr int cga_text_columns = 40, cga_text_rows = 25, cga_cell_px = 8;
constexpr uint8_t cga_text_colour = 3;

void cga_scroll_up() {
    uint8_t* mem = video_memory();
    // Goes scan line by scan line through cga_pixel_offset, so it needs no assumption that
    // neighbouring lines are adjacent in memory. The last eight lines have no source and are
    // cleared to colour 0.
    for (int y = 0; y < cga_height_px; ++y) {
        uint8_t* line = mem + cga_pixel_offset(0, y);
        if (y + cga_cell_px < cga_height_px)
            std::copy_n(mem + cga_pixel_offset(0, y + cga_cell_px), cga_bytes_per_line, line);
        else
            std::fill_n(line, cga_bytes_per_line, uint8_t(0));
    }
}

void cga_draw_glyph(uint8_t ch, int column0, int row0) {
    const GraphicsFont* font = graphics_font();
    uint8_t* mem = video_memory();
    for (int i = 0; i < cga_cell_px; ++i) {
        uint8_t bits = font ? font->glyph(ch)[i] : 0;
        uint16_t pixels = 0;
        // Each font bit widens to a two-bit pixel, leftmost in the top bits: 0x81 gives 0xC003,
        // stored as 0xC0 then 0x03. Without a font the cell is drawn as all background.
        for (int b = 0; b < 8; ++b)
            if (bits & (0x80 >> b)) pixels = uint16_t(pixels | cga_text_colour << (14 - 2 * b));
        uint8_t* p = mem + cga_pixel_offset(column0 * cga_cell_px, row0 * cga_cell_px + i);
        p[0] = uint8_t(pixels >> 8);
        p[1] = uint8_t(pixels);
    }
}

void cga_teletype(uint8_t ch) {
    // The hardware cursor may stand beyond column 39, so the column is limited before a glyph is
    // placed.
    int c = std::min(hw_cursor_column(), cga_text_columns - 1), r = hw_cursor_row();
    auto next_row = [&r] {
        if (r >= cga_text_rows - 1)
            cga_scroll_up();
        else
            ++r;
    };
    switch (ch) {
    case 7:
        display().bell();
        return;
    case 8:
        c = std::max(0, c - 1);
        break;
    case 13:
        c = 0;
        break;
    case 10:
        next_row();
        break;
    default:
        cga_draw_glyph(ch, c, r);
        if (++c >= cga_text_columns) {
            c = 0;
            next_row();
        }
        break;
    }
    set_hw_cursor(c, r);
    video_touched();
}

} // namespace

void console_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > text_columns || bottom > text_rows || left > right ||
        top > bottom)
        return; // as the run time: an impossible window is ignored
    win_left = left, win_top = top, win_right = right, win_bottom = bottom;
    set_cursor1(win_left, win_top);
}

WindowArea console_window_area() {
    return {win_left, win_top, win_right, win_bottom};
}

void clear_window() {
    for (int r = win_top; r <= win_bottom; ++r)
        blank_row(r, win_left, win_right);
    set_cursor1(win_left, win_top);
    video_touched();
}

void clear_to_eol() {
    // A cursor outside the window is brought to its nearest row. If it is right of the window, the
    // start column exceeds the end and nothing is blanked.
    int row = std::clamp(cursor_row1(), win_top, win_bottom);
    blank_row(row, std::max(cursor_column1(), win_left), win_right);
    video_touched();
}

void goto_xy(int column, int row) {
    // Window-relative to absolute: with win_left 10, column 1 becomes 10. A target outside the
    // window leaves the cursor where it was.
    int c = win_left + column - 1, r = win_top + row - 1;
    if (column < 1 || row < 1 || c > win_right || r > win_bottom) return;
    set_cursor1(c, r);
}

int where_x() {
    return cursor_column1() - win_left + 1;
}
int where_y() {
    return cursor_row1() - win_top + 1;
}

void text_color(uint8_t foreground) {
    // Keeps the background and rebuilds the rest, so a foreground without 0x10 also clears bit 7.
    // With attr 0x17, foreground 0x1E gives 0x9E.
    attr = uint8_t((attr & 0x70) | (foreground & 0x0F) | ((foreground & 0x10) ? 0x80 : 0));
}

void text_background(uint8_t background) {
    attr = uint8_t((attr & 0x8F) | ((background & 0x07) << 4));
}

uint8_t text_attr() {
    return attr;
}
void set_text_attr(uint8_t a) {
    attr = a;
}

void put_char(uint8_t ch) {
    // In this mode the window and attr play no part; the glyph goes over the whole picture.
    if (video_kind() == VideoKind::cga4) {
        cga_teletype(ch);
        return;
    }
    // The cursor may have been left outside the window, so output starts from the nearest cell
    // inside it.
    int c = std::clamp(cursor_column1(), win_left, win_right);
    int r = std::clamp(cursor_row1(), win_top, win_bottom);
    switch (ch) {
    case 7:
        display().bell();
        set_cursor1(c, r);
        return;
    case 8:
        set_cursor1(std::max(win_left, c - 1), r);
        return;
    case 13:
        set_cursor1(win_left, r);
        return;
    case 10:
        line_feed(c, r);
        video_touched();
        return;
    default:
        break;
    }
    uint8_t* p = cell(c, r);
    p[0] = ch;
    p[1] = attr;
    // Wrapping happens as soon as the last column is written, so filling the bottom right cell
    // scrolls the window at once.
    if (c >= win_right)
        line_feed(win_left, r);
    else
        set_cursor1(c + 1, r);
    video_touched();
}

void put_text(std::string_view text) {
    for (char ch : text)
        put_char(static_cast<uint8_t>(ch));
}

bool key_pressed() {
    if (pending_scan >= 0 || break_pending()) return true;
    return bios_key_available();
}

bool key_waiting() {
    if (pending_scan >= 0 || break_pending()) return true;
    return bios_peek_key() != 0;
}

uint8_t read_key() {
    // The second half of an extended key comes before any break check, so the pair is not split.
    if (pending_scan >= 0) {
        uint8_t s = uint8_t(pending_scan);
        pending_scan = -1;
        return s;
    }
    // Break is tested again after the wait because it can arrive during it, with no key to read.
    if (!break_pending()) bios_wait_for_key(true);
    if (break_pending()) {
        clear_break();
        put_text("^C\r\n");
        halt(255);
    }
    uint16_t word = bios_read_key();
    uint8_t ch = uint8_t(word), scan_code = uint8_t(word >> 8);
    // Word 0x4800 returns 0 now and 0x48 on the next call, as does 0x48E0. Character 0xE0 with
    // scan code 0 is returned as an ordinary character.
    if (ch == 0 || (ch == 0xE0 && scan_code != 0)) {
        pending_scan = scan_code;
        return 0;
    }
    return ch;
}

void sound(unsigned hz) {
    set_speaker(hz);
}
void no_sound() {
    set_speaker(0);
}

void text_mode_co80() {
    // The mode is set only when the screen is not already in text mode 3; the window goes back to
    // full size either way.
    if (bios_video_mode() != 3 || video_kind() != VideoKind::text) bios_set_video_mode(3);
    win_left = 1, win_top = 1, win_right = text_columns, win_bottom = text_rows;
}

void console_set_speaker_log(const std::string& path, int kept) {
    speaker_log = path;
    speaker_log_kept = kept;
}

void console_reset() {
    // Resets the variables only: the cursor, the screen and the speaker log settings stay as they
    // are, and no tone call is made.
    win_left = 1, win_top = 1, win_right = text_columns, win_bottom = text_rows;
    attr = 0x07;
    pending_scan = -1;
    speaker_hz = 0;
}

} // namespace pc
