// The ANSI console driver: a byte-at-a-time parser of escape sequences in front of the console.
#include "platform/ansi.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/video.h"

namespace pc {
namespace {

constexpr uint8_t esc = 0x1B, can = 0x18, sub = 0x1A, bel = 0x07;
constexpr int max_params = 16;
constexpr int max_param_value = 9999;
constexpr int max_string_bytes = 1024;

enum class State : uint8_t { ground, escape, escape_intermediate, csi, string, string_esc };

// The attributes as SGR sets them; the attribute drawn is made from them.
struct Graphics {
    uint8_t foreground = 7; // 0..15
    uint8_t background = 0; // 0..15 (8..15: bright background, attribute bit 7)
    bool bold = false, underline = false, blink = false, reverse = false, concealed = false;
};

struct Driver {
    bool loaded = false;
    State state = State::ground;
    // The sequence being read.
    std::array<int, max_params> params{};
    int param_count = 0;   // parameters started so far
    bool in_param = false; // a digit or ';' was seen for the current parameter
    uint8_t marker = 0;    // '<', '=', '>' or '?' as the first parameter byte, else 0
    bool odd = false;      // intermediates or misplaced markers: a sequence not worked
    int string_bytes = 0;
    // Screen state.
    Graphics graphics;
    uint8_t attr = 0x07;
    bool wrap = true;
    int saved_column = 1, saved_row = 1;
};

Driver d;

// PC colour numbers of the ANSI colours black, red, green, yellow, blue, magenta, cyan, white.
constexpr uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void update_attr() {
    const Graphics& g = d.graphics;
    uint8_t fg = uint8_t(g.foreground | (g.bold ? 8 : 0));
    if (g.underline) fg = uint8_t((fg & 8) | 1);
    uint8_t bg = uint8_t(g.background | (g.blink ? 8 : 0));
    if (g.reverse) std::swap(fg, bg);
    if (g.concealed) fg = bg;
    d.attr = uint8_t((bg & 8 ? 0x80 : 0) | (bg & 7) << 4 | fg);
}

int window_width() {
    WindowArea w = console_window_area();
    return w.right - w.left + 1;
}
int window_height() {
    WindowArea w = console_window_area();
    return w.bottom - w.top + 1;
}

// Blanks, in the driver's attribute, the cells of window row `row` from column first to last
// (window-relative, already inside the window).
void blank(int row, int first, int last) {
    WindowArea w = console_window_area();
    uint8_t* line = video_memory() + ((w.top + row - 2) * text_columns + (w.left - 1)) * 2;
    for (int c = first; c <= last; ++c) {
        line[(c - 1) * 2] = ' ';
        line[(c - 1) * 2 + 1] = d.attr;
    }
    video_touched();
}

void move_to(int column, int row) {
    goto_xy(std::clamp(column, 1, window_width()), std::clamp(row, 1, window_height()));
}

int param(int i, int when_missing) {
    return i < d.param_count ? d.params[size_t(i)] : when_missing;
}
int count_param(int i) {
    return std::max(1, param(i, 1));
}

void erase_display(int mode) {
    int width = window_width(), height = window_height();
    int x = std::min(where_x(), width), y = where_y();
    switch (mode) {
    case 0:
        blank(y, x, width);
        for (int r = y + 1; r <= height; ++r)
            blank(r, 1, width);
        break;
    case 1:
        for (int r = 1; r < y; ++r)
            blank(r, 1, width);
        blank(y, 1, x);
        break;
    case 2:
        for (int r = 1; r <= height; ++r)
            blank(r, 1, width);
        goto_xy(1, 1);
        break;
    default:
        break; // 3 J (scroll-back) and others: nothing to do
    }
}

void erase_line(int mode) {
    int width = window_width(), x = std::min(where_x(), width), y = where_y();
    if (mode == 0)
        blank(y, x, width);
    else if (mode == 1)
        blank(y, 1, x);
    else if (mode == 2)
        blank(y, 1, width);
}

void select_graphics() {
    Graphics& g = d.graphics;
    int count = std::max(d.param_count, 1);
    for (int i = 0; i < count; ++i) {
        int p = param(i, 0);
        if (p == 0)
            g = Graphics{};
        else if (p == 1)
            g.bold = true;
        else if (p == 4)
            g.underline = true;
        else if (p == 5)
            g.blink = true;
        else if (p == 7)
            g.reverse = true;
        else if (p == 8)
            g.concealed = true;
        else if (p == 22)
            g.bold = false;
        else if (p == 24)
            g.underline = false;
        else if (p == 25)
            g.blink = false;
        else if (p == 27)
            g.reverse = false;
        else if (p == 28)
            g.concealed = false;
        else if (p >= 30 && p <= 37)
            g.foreground = pc_colour[p - 30];
        else if (p == 39)
            g.foreground = 7;
        else if (p >= 40 && p <= 47)
            g.background = pc_colour[p - 40];
        else if (p == 49)
            g.background = 0;
        else if (p >= 90 && p <= 97)
            g.foreground = uint8_t(pc_colour[p - 90] | 8);
        else if (p >= 100 && p <= 107)
            g.background = uint8_t(pc_colour[p - 100] | 8);
        else if (p == 38 || p == 48)
            i += param(i + 1, 0) == 5 ? 2 : param(i + 1, 0) == 2 ? 4 : 0; // 256 / RGB colours
        // 2, 3, 10, 11 ... have no meaning on this screen: ignored
    }
    update_attr();
}

// Key words the BIOS type-ahead buffer can still take (16 slots, one always free).
int keyboard_room() {
    int used = ((bda_read16(bda_kb_tail) - bda_read16(bda_kb_head)) + 32) % 32 / 2;
    return 15 - used;
}

void report_cursor() {
    char text[32];
    int n = std::snprintf(text, sizeof text, "\x1b[%02d;%02dR", where_y(), where_x());
    // A report that does not fit is dropped whole, as the keyboard would drop keys: so a host
    // that asks faster than the program reads cannot make keys pile up without end.
    if (n > keyboard_room()) return;
    for (int i = 0; i < n; ++i) {
        uint8_t ch = uint8_t(text[i]);
        bios_key_typed(ch == esc ? key_word(scan::esc, esc) : key_for_char(ch));
    }
}

void save_cursor() {
    d.saved_column = where_x();
    d.saved_row = where_y();
}
void restore_cursor() {
    move_to(d.saved_column, d.saved_row);
}

void dispatch_csi(uint8_t final) {
    if (d.odd) return;
    if (d.marker != 0) {
        if ((d.marker == '=' || d.marker == '?') && (final == 'h' || final == 'l') &&
            d.param_count == 1 && d.params[0] == 7)
            d.wrap = final == 'h';
        return;
    }
    switch (final) {
    case 'A':
        move_to(where_x(), where_y() - count_param(0));
        break;
    case 'B':
        move_to(where_x(), where_y() + count_param(0));
        break;
    case 'C':
        move_to(where_x() + count_param(0), where_y());
        break;
    case 'D':
        move_to(std::min(where_x(), window_width()) - count_param(0), where_y());
        break;
    case 'H':
    case 'f':
        move_to(count_param(1), count_param(0));
        break;
    case 's':
        save_cursor();
        break;
    case 'u':
        restore_cursor();
        break;
    case 'J':
        erase_display(param(0, 0));
        break;
    case 'K':
        erase_line(param(0, 0));
        break;
    case 'm':
        select_graphics();
        break;
    case 'n':
        if (d.param_count == 1 && d.params[0] == 6) report_cursor();
        break;
    default:
        break; // not one of the driver's: dropped
    }
}

void tab() {
    int width = window_width();
    int next = ((where_x() - 1) / 8 + 1) * 8 + 1;
    goto_xy(std::min(next, width), where_y());
}

// A byte outside any sequence.
void output(uint8_t ch) {
    set_text_attr(d.attr);
    if (ch == 9) {
        tab();
        return;
    }
    if (ch == 0) return;
    bool moves_only = ch == bel || ch == 8 || ch == 10 || ch == 13;
    if (!d.wrap && !moves_only && where_x() >= window_width()) {
        // Wrap off: the last column is overwritten and the cursor stays on it.
        WindowArea w = console_window_area();
        uint8_t* cell = video_memory() + ((w.top + where_y() - 2) * text_columns + w.right - 1) * 2;
        cell[0] = ch;
        cell[1] = d.attr;
        video_touched();
        return;
    }
    put_char(ch);
}

// A control byte met inside a sequence: the teletype ones still act.
void control_in_sequence(uint8_t ch) {
    if (ch == bel || ch == 8 || ch == 10 || ch == 13) {
        set_text_attr(d.attr);
        put_char(ch);
    }
}

void start_csi() {
    d.state = State::csi;
    d.param_count = 0;
    d.in_param = false;
    d.marker = 0;
    d.odd = false;
}

void csi_byte(uint8_t ch) {
    if (ch >= '0' && ch <= '9') {
        if (!d.in_param) {
            if (d.param_count < max_params) d.params[size_t(d.param_count)] = 0;
            ++d.param_count;
            d.in_param = true;
        }
        if (d.param_count <= max_params) {
            int& p = d.params[size_t(d.param_count - 1)];
            p = std::min(p * 10 + (ch - '0'), max_param_value);
        }
    } else if (ch == ';') {
        if (!d.in_param) {
            if (d.param_count < max_params) d.params[size_t(d.param_count)] = 0;
            ++d.param_count; // an empty parameter counts as missing (0)
        }
        d.in_param = false;
    } else if (ch >= '<' && ch <= '?') {
        if (d.param_count == 0 && !d.in_param && d.marker == 0)
            d.marker = ch;
        else
            d.odd = true;
    } else if (ch == ':') {
        d.odd = true;
    } else if (ch >= 0x20 && ch <= 0x2F) {
        d.odd = true; // intermediates: no sequence of the driver has them
    } else if (ch >= 0x40 && ch <= 0x7E) {
        if (!d.in_param && d.param_count > 0) { // a trailing ';': one more, missing
            if (d.param_count < max_params) d.params[size_t(d.param_count)] = 0;
            ++d.param_count;
        }
        d.param_count = std::min(d.param_count, max_params);
        d.state = State::ground;
        dispatch_csi(ch);
    }
}

void escape_byte(uint8_t ch) {
    if (ch == '[') {
        start_csi();
    } else if (ch == ']' || ch == 'P' || ch == '_' || ch == '^' || ch == 'X') {
        d.state = State::string;
        d.string_bytes = 0;
    } else if (ch >= 0x20 && ch <= 0x2F) {
        d.state = State::escape_intermediate;
    } else {
        d.state = State::ground;
        if (ch == '7')
            save_cursor();
        else if (ch == '8')
            restore_cursor();
        // every other escape is dropped
    }
}

} // namespace

void ansi_load(bool on) {
    d = Driver{};
    d.loaded = on;
}

bool ansi_loaded() {
    return d.loaded;
}

uint8_t ansi_attr() {
    return d.attr;
}

void ansi_put_char(uint8_t ch) {
    if (!d.loaded) {
        put_char(ch);
        return;
    }
    switch (d.state) {
    case State::ground:
        if (ch == esc)
            d.state = State::escape;
        else
            output(ch);
        return;
    case State::string:
        if (ch == bel || ch == can || ch == sub || ++d.string_bytes > max_string_bytes)
            d.state = State::ground;
        else if (ch == esc)
            d.state = State::string_esc;
        return;
    case State::string_esc:
        if (ch == '\\') {
            d.state = State::ground;
            return;
        }
        d.state = State::escape; // ESC then something else: a new escape
        break;
    default:
        break;
    }
    // Escape, escape_intermediate and csi: the rules for control bytes are shared.
    if (ch == esc) {
        d.state = State::escape;
        return;
    }
    if (ch == can || ch == sub) {
        d.state = State::ground;
        return;
    }
    if (ch < 0x20 || ch == 0x7F) {
        control_in_sequence(ch);
        return;
    }
    if (ch >= 0x80) {
        d.state = State::ground; // not part of any sequence: the sequence is dropped
        output(ch);
        return;
    }
    switch (d.state) {
    case State::escape:
        escape_byte(ch);
        break;
    case State::escape_intermediate:
        if (ch >= 0x30) d.state = State::ground;
        break;
    case State::csi:
        csi_byte(ch);
        break;
    default:
        break;
    }
}

void ansi_put_text(std::string_view text) {
    for (char ch : text)
        ansi_put_char(static_cast<uint8_t>(ch));
}

} // namespace pc
