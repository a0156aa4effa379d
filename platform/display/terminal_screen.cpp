// The terminal back end's drawing: scroll detection, changed cells, colours by terminfo.
#include "platform/display/terminal_screen.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/video.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

namespace pc {
namespace {

// CGA colour number -> terminfo colour number.
constexpr int terminfo_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A terminfo string without its padding ($<n>), which only a slow terminal needs; "" when the
// terminal has none.
std::string plain(const char* s) {
    if (!s || s == reinterpret_cast<const char*>(-1)) return "";
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

std::string capability(const char* name) {
    return plain(tigetstr(name));
}

std::string with_params(const std::string& cap, int a, int b = 0) {
    if (cap.empty()) return "";
    return plain(tiparm(cap.c_str(), a, b));
}

// The glyph the terminal shows for a code page 437 byte: 255 as a no-break space, so typing
// one gives 255 back; 0 as a space.
char32_t glyph_of(uint8_t b) {
    if (b == 0xFF) return U'\u00A0';
    if (b == 0) return U' ';
    return cp437_unicode(b);
}

} // namespace

void TerminalScreen::init(int colours, bool line_feed_returns) {
    colours_ = colours;
    line_feed_returns_ = line_feed_returns;
    cup_ = capability("cup");
    csr_ = capability("csr");
    cuf_ = capability("cuf");
    cr_ = capability("cr");
    if (cr_.empty()) cr_ = "\r";
    ind_ = capability("ind");
    if (ind_.empty()) ind_ = "\n";
    cud1_ = capability("cud1");
    cuu1_ = capability("cuu1");
    el_ = capability("el");
    clear_ = capability("clear");
    sgr0_ = capability("sgr0");
    bold_ = capability("bold");
    rev_ = capability("rev");
    setaf_ = capability("setaf");
    setab_ = capability("setab");
    civis_ = capability("civis");
    cnorm_ = capability("cnorm");
    if (setaf_.empty() || setab_.empty()) colours_ = 0;
    // With automatic margins but no deferred wrap, the cell at the bottom right moves the
    // cursor past the end of the screen.
    last_cell_wraps_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    set_terminal_rows(terminal_rows_);
    valid_ = false;
}

void TerminalScreen::set_terminal_rows(int terminal_rows) {
    terminal_rows_ = std::max(terminal_rows, 1);
    leave_ = sgr0_ + with_params(csr_, 0, terminal_rows_ - 1) + cnorm_;
    region_top_ = region_bottom_ = -1;
}

TerminalScreen::Look TerminalScreen::look_for(uint8_t attr) const {
    int fg = attr & 15, bg = attr >> 4;
    Look look;
    if (colours_ == 0) {
        look.bold = fg & 8;
        look.reverse = bg != 0 && (fg & 7) == 0;
        return look;
    }
    bool sixteen = colours_ >= 16;
    if (!sixteen) bg &= 7;
    if (bg != 0) look.bg = terminfo_colour[bg & 7] + (bg & 8);
    if (!(fg == 7 && bg == 0)) look.fg = terminfo_colour[fg & 7] + (sixteen ? (fg & 8) : 0);
    look.bold = !sixteen && (fg & 8);
    return look;
}

TerminalScreen::Shown TerminalScreen::cell_at(const uint8_t* cells, int r, int c) const {
    size_t i = size_t(r * cols + c) * 2;
    Shown s{glyph_of(cells[i]), look_for(cells[i + 1])};
    // A blank on the default background looks the same in any foreground: it is the blank
    // that clearing and scrolling leave.
    if (s.glyph == U' ' && s.look.bg < 0 && !s.look.reverse) s.look = Look{};
    return s;
}

void TerminalScreen::set_look(const Look& want, std::string& out) {
    if (look_known_ && look_ == want) return;
    bool reset = !look_known_ || (look_.bold && !want.bold) || (look_.reverse && !want.reverse) ||
                 (want.fg < 0 && look_.fg >= 0) || (want.bg < 0 && look_.bg >= 0);
    if (reset) {
        out += sgr0_;
        look_ = Look{};
        look_known_ = true;
    }
    if (want.bold && !look_.bold) out += bold_;
    if (want.reverse && !look_.reverse) out += rev_;
    if (want.fg >= 0 && want.fg != look_.fg) out += with_params(setaf_, want.fg);
    if (want.bg >= 0 && want.bg != look_.bg) out += with_params(setab_, want.bg);
    look_ = want;
}

void TerminalScreen::move_to(int r, int c, std::string& out) {
    if (row_known_ && col_known_ && cur_r_ == r && cur_c_ == c) return;
    // The shortest of an absolute move and the relative moves that apply.
    std::string best = with_params(cup_, r, c);
    auto consider = [&best](const std::string& way) {
        if (way.size() < best.size()) best = way;
    };
    // Along the row to column c from a known column; nullopt when there is no such move.
    auto across = [&](int from_c) -> std::optional<std::string> {
        if (from_c == c) return std::string();
        if (c > from_c && !cuf_.empty()) return with_params(cuf_, c - from_c);
        return std::nullopt;
    };
    if (row_known_) {
        if (auto way = across(0); way && cur_r_ == r) consider(cr_ + *way);
        // A line feed above the bottom of the region moves down without scrolling.
        bool may_feed = cur_r_ + 1 == r && c == 0 && region_bottom_ >= 0 &&
                        cur_r_ != region_bottom_ && cur_r_ < terminal_rows_ - 1;
        if (may_feed && !cud1_.empty()) consider(cr_ + cud1_);
        if (col_known_) {
            if (auto way = across(cur_c_)) {
                if (cur_r_ == r) consider(*way);
                if (cur_r_ - 1 == r && !cuu1_.empty()) consider(cuu1_ + *way);
            }
        }
    }
    out += best;
    cur_r_ = r;
    cur_c_ = c;
    row_known_ = col_known_ = true;
}

void TerminalScreen::put_glyph(const Shown& s, int r, int c, std::string& out) {
    move_to(r, c, out);
    set_look(s.look, out);
    append_utf8(out, s.glyph);
    shown_[size_t(r * cols + c)] = s;
    if (c + 1 < cols) {
        cur_c_ = c + 1;
    } else {
        // At the right edge the cursor waits to wrap (or, wider terminals, moved on): its
        // column is not known, its row is, and a carriage return brings it back.
        col_known_ = false;
    }
}

// Finds the scroll of rows [top, bottom of the drawn rows] that makes most rows of the terminal
// right at once, and does it with the scroll region and line feeds when it pays.
void TerminalScreen::scroll_if_moved(const Shown* want, int limit_rows, std::string& out) {
    const int bottom = limit_rows - 1;
    if (bottom < 1) return;
    bool can_region = !csr_.empty();
    if (!can_region && terminal_rows_ != rows) return; // only the whole terminal can scroll
    auto hash_row = [](const Shown* row) {
        uint64_t h = 1469598103934665603ull;
        for (int c = 0; c < cols; ++c) {
            uint64_t v = uint64_t(row[c].glyph) << 24 ^ uint64_t(row[c].look.fg + 1) << 16 ^
                         uint64_t(row[c].look.bg + 1) << 8 ^ uint64_t(row[c].look.bold) << 1 ^
                         uint64_t(row[c].look.reverse);
            h = (h ^ v) * 1099511628211ull;
        }
        return h;
    };
    std::array<uint64_t, rows> new_hash{}, old_hash{};
    std::array<bool, rows> right_now{}, is_blank{};
    bool all_right = true;
    for (int r = 0; r <= bottom; ++r) {
        new_hash[size_t(r)] = hash_row(want + r * cols);
        old_hash[size_t(r)] = hash_row(shown_.data() + r * cols);
        right_now[size_t(r)] =
            std::equal(want + r * cols, want + (r + 1) * cols, shown_.begin() + r * cols);
        all_right = all_right && right_now[size_t(r)];
        is_blank[size_t(r)] = std::all_of(want + r * cols, want + (r + 1) * cols,
                                          [this](const Shown& s) { return blank(s); });
    }
    if (all_right) return;
    auto same_row = [&](int new_row, int old_row) {
        return new_hash[size_t(new_row)] == old_hash[size_t(old_row)] &&
               std::equal(want + new_row * cols, want + (new_row + 1) * cols,
                          shown_.begin() + old_row * cols);
    };
    int best_gain = 0, best_top = -1, best_lines = 0;
    for (int top = 0; top < bottom; ++top) {
        if (!can_region && top != 0) break;
        for (int lines = 1; lines <= bottom - top; ++lines) {
            int gain = 0;
            for (int r = top; r <= bottom; ++r) {
                bool after = r + lines <= bottom ? same_row(r, r + lines) : is_blank[size_t(r)];
                gain += int(after) - int(right_now[size_t(r)]);
            }
            // Keeping the region set costs nothing; a new one costs a few bytes.
            bool same_region = top == region_top_ && bottom == region_bottom_;
            if (gain > best_gain || (gain == best_gain && gain > 0 && same_region)) {
                best_gain = gain;
                best_top = top;
                best_lines = lines;
            }
        }
    }
    if (best_gain < 1) return;
    if (can_region && (best_top != region_top_ || bottom != region_bottom_)) {
        out += with_params(csr_, best_top, bottom);
        region_top_ = best_top;
        region_bottom_ = bottom;
        row_known_ = col_known_ = false; // terminals home the cursor on a new region
    }
    // The line feeds go at the region's bottom row, in the default background.
    if (!(row_known_ && cur_r_ == bottom)) move_to(bottom, 0, out);
    if (!look_known_ || look_.bg >= 0 || look_.reverse) set_look(Look{}, out);
    for (int i = 0; i < best_lines; ++i)
        out += ind_;
    // A line feed keeps the column, unless the terminal's output turns it into CR LF.
    if (ind_ == "\n" && line_feed_returns_) cur_c_ = 0;
    for (int r = best_top; r <= bottom; ++r) {
        for (int c = 0; c < cols; ++c) {
            size_t i = size_t(r * cols + c);
            shown_[i] = r + best_lines <= bottom ? shown_[i + size_t(best_lines * cols)] : Shown{};
        }
    }
}

void TerminalScreen::draw_row(const Shown* want, int r, std::string& out) {
    const Shown* row = want + r * cols;
    Shown* seen = shown_.data() + r * cols;
    int last = cols - 1;
    // Where the bottom-right cell would wrap, the last column of a row at the bottom of the
    // scroll region or of the terminal is left alone.
    if (last_cell_wraps_ && (r == region_bottom_ || r == terminal_rows_ - 1 || region_bottom_ < 0))
        --last;
    // From blank_from on, the row is blank: clear-to-end-of-line does it in one go.
    int blank_from = cols;
    while (blank_from > 0 && blank(row[blank_from - 1]))
        --blank_from;
    for (int c = 0; c <= last; ++c) {
        if (row[c] == seen[c]) continue;
        if (c >= blank_from && !el_.empty()) {
            int differing = 0;
            for (int k = c; k < cols; ++k)
                differing += !(row[k] == seen[k]);
            if (differing >= 3) {
                move_to(r, c, out);
                set_look(Look{}, out);
                out += el_;
                for (int k = c; k < cols; ++k)
                    seen[k] = Shown{};
                return;
            }
        }
        // A short gap of unchanged cells in the same colours is cheaper to write again than
        // to move over.
        if (row_known_ && col_known_ && cur_r_ == r && c > cur_c_ && c - cur_c_ <= 3 &&
            look_known_) {
            bool same = true;
            for (int k = cur_c_; k < c && same; ++k)
                same = seen[k].look == look_ && seen[k].glyph < 0x80;
            if (same)
                for (int k = cur_c_; k < c; ++k)
                    put_glyph(seen[k], r, k, out);
        }
        put_glyph(row[c], r, c, out);
    }
}

void TerminalScreen::update(const uint8_t* cells, int cursor_row, int cursor_col, bool cursor_on,
                            std::string& out, std::string_view notice) {
    const int limit_rows = rows;
    std::array<Shown, cols * rows> want;
    for (int r = 0; r < limit_rows; ++r)
        for (int c = 0; c < cols; ++c)
            want[size_t(r * cols + c)] = cell_at(cells, r, c);
    if (!notice.empty()) {
        std::string text = " " + std::string(notice);
        if (text.size() > size_t(cols)) text = text.substr(0, size_t(cols) - 3) + "...";
        text.resize(size_t(cols), ' ');
        Look reverse;
        reverse.reverse = true;
        for (int c = 0; c < cols; ++c) {
            uint8_t b = uint8_t(text[size_t(c)]);
            want[size_t((rows - 1) * cols + c)] =
                Shown{b >= 32 && b < 127 ? char32_t(b) : U'?', reverse};
        }
    }
    if (!valid_) {
        out += sgr0_;
        look_ = Look{};
        look_known_ = true;
        if (!csr_.empty()) out += with_params(csr_, 0, terminal_rows_ - 1);
        region_top_ = 0;
        region_bottom_ = terminal_rows_ - 1;
        out += clear_;
        shown_.fill(Shown{});
        cur_r_ = cur_c_ = 0;
        row_known_ = col_known_ = true;
        cursor_state_ = -1;
        valid_ = true;
    } else {
        // The notice stays where it is: only the rows above it may scroll.
        scroll_if_moved(want.data(), notice.empty() ? limit_rows : limit_rows - 1, out);
    }
    for (int r = 0; r < limit_rows; ++r)
        draw_row(want.data(), r, out);
    bool show = cursor_on && cursor_row >= 0 && cursor_row < limit_rows && cursor_col >= 0 &&
                cursor_col < cols;
    if (show) move_to(cursor_row, cursor_col, out);
    if (int(show) != cursor_state_) {
        out += show ? cnorm_ : civis_;
        cursor_state_ = show;
    }
}

} // namespace pc
