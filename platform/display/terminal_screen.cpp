// The terminal back end's drawing: scroll detection, changed cells, colours by terminfo.
#include "platform/display/terminal_screen.h"

#include <algorithm>
#include <cstring>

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

// The glyph the terminal shows for each code page 437 byte: 255 as a no-break space, so typing
// one gives 255 back; 0 as a space.
const std::array<char32_t, 256> glyph_of = [] {
    std::array<char32_t, 256> glyphs{};
    for (int b = 0; b < 256; ++b)
        glyphs[size_t(b)] = b == 0xFF ? U'\u00A0' : b == 0 ? U' ' : cp437_unicode(uint8_t(b));
    return glyphs;
}();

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
    for (int attr = 0; attr < 256; ++attr)
        look_of_[size_t(attr)] = look_for(uint8_t(attr));
    // With automatic margins but no deferred wrap, the cell at the bottom right moves the
    // cursor past the end of the screen.
    last_cell_wraps_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    // The parameterised strings, formatted once.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            cup_at_[size_t(r * cols + c)] = with_params(cup_, r, c);
    for (int n = 1; n < cols; ++n)
        cuf_by_[size_t(n)] = with_params(cuf_, n);
    for (int colour = 0; colour < 16; ++colour) {
        setaf_by_[size_t(colour)] = with_params(setaf_, colour);
        setab_by_[size_t(colour)] = with_params(setab_, colour);
    }
    new_region_cost_ = int(with_params(csr_, 1, rows - 1).size()) + 4;
    set_terminal_rows(terminal_rows_);
    valid_ = false;
    want_valid_ = false;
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
    if (bg != 0) look.bg = int8_t(terminfo_colour[bg & 7] + (bg & 8));
    if (!(fg == 7 && bg == 0)) look.fg = int8_t(terminfo_colour[fg & 7] + (sixteen ? (fg & 8) : 0));
    look.bold = !sixteen && (fg & 8);
    return look;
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
    if (want.fg >= 0 && want.fg != look_.fg) out += setaf_by_[size_t(want.fg)];
    if (want.bg >= 0 && want.bg != look_.bg) out += setab_by_[size_t(want.bg)];
    look_ = want;
}

void TerminalScreen::move_to(int r, int c, std::string& out) {
    if (row_known_ && col_known_ && cur_r_ == r && cur_c_ == c) return;
    // The shortest of an absolute move and the relative moves that apply (of equal ones the
    // first found), as one or two strings.
    static const std::string none;
    struct Way {
        const std::string* first;
        const std::string* second;
        size_t size() const { return first->size() + second->size(); }
    };
    Way best{&cup_at_[size_t(r * cols + c)], &none};
    auto consider = [&best](const std::string& first, const std::string& second) {
        Way way{&first, &second};
        if (way.size() < best.size()) best = way;
    };
    // Along the row to column c from a known column; null when there is no such move.
    auto across = [&](int from_c) -> const std::string* {
        if (from_c == c) return &none;
        if (c > from_c && !cuf_.empty()) return &cuf_by_[size_t(c - from_c)];
        return nullptr;
    };
    if (row_known_) {
        if (const std::string* way = across(0); way && cur_r_ == r) consider(cr_, *way);
        // A line feed above the bottom of the region moves down without scrolling.
        bool may_feed = cur_r_ + 1 == r && c == 0 && region_bottom_ >= 0 &&
                        cur_r_ != region_bottom_ && cur_r_ < terminal_rows_ - 1;
        if (may_feed && !cud1_.empty()) consider(cr_, cud1_);
        if (col_known_) {
            if (const std::string* way = across(cur_c_)) {
                if (cur_r_ == r) consider(*way, none);
                // Not from the region's top row: there it stops, or scrolls the region down.
                bool may_rise = cur_r_ - 1 == r && region_top_ >= 0 && cur_r_ != region_top_;
                if (may_rise && !cuu1_.empty()) consider(cuu1_, *way);
            }
        }
    }
    out += *best.first;
    out += *best.second;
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
        // column is not known, its row is, and a carriage return brings it back. Where the
        // last column wraps at once, the cursor is on the next row of an 80-column terminal,
        // on the same row of a wider one: neither is known.
        col_known_ = false;
        if (last_cell_wraps_) row_known_ = false;
    }
}

namespace {

using Cell = uint64_t; // a Shown as one number: it is 8 bytes without padding

// What drawing a row costs, about: its cells that are not blank and a cursor move.
constexpr int row_weight_blank = 4;

// A hash of a row of cells, in four independent lanes so the multiplications overlap.
template <typename Shown> uint64_t hash_row(const Shown* row, int count) {
    static_assert(sizeof(Shown) == sizeof(Cell));
    uint64_t lane[4] = {1469598103934665603ull, 1, 2, 3};
    for (int c = 0; c < count; ++c) {
        Cell v;
        std::memcpy(&v, row + c, sizeof v);
        uint64_t& h = lane[c & 3];
        h = (h ^ v) * 1099511628211ull;
    }
    return ((lane[0] * 31 + lane[1]) * 31 + lane[2]) * 31 + lane[3];
}

} // namespace

// Finds the scroll of rows [top, bottom of the drawn rows] that saves most bytes, and does it
// with the scroll region and line feeds when it pays. Rows are matched by their hashes: for each
// number of lines, one pass up the rows gives the saving of every top (the rows that become
// right, less those that are right now, each weighed by what drawing it costs, less the line
// feeds and a new region); only the rows of the chosen scroll are then compared cell by cell.
// Of equal savings the scroll by fewer lines wins, then the higher top.
void TerminalScreen::scroll_if_moved(int limit_rows, std::string& out) {
    const int bottom = limit_rows - 1;
    if (bottom < 1) return;
    bool can_region = !csr_.empty();
    // Without a region only the whole terminal scrolls, from its last row.
    if (!can_region && (terminal_rows_ != rows || bottom != rows - 1)) return;
    const Shown* want = want_.data();
    auto row_of = [](const Shown* cells, int r) { return cells + r * cols; };
    auto same = [](const Shown* a, const Shown* b) {
        return std::memcmp(a, b, sizeof(Shown) * cols) == 0;
    };
    const auto& new_hash = want_hash_;
    const auto& weight = want_weight_;
    // A row whose hash differs from the wanted one's is not right; equal hashes are compared.
    std::array<bool, rows> right_now{};
    bool all_right = true;
    for (int r = 0; r <= bottom; ++r) {
        bool differs =
            shown_hash_known_[size_t(r)] && shown_hash_[size_t(r)] != new_hash[size_t(r)];
        right_now[size_t(r)] =
            row_right_[size_t(r)] || (!differs && same(row_of(want, r), row_of(shown_.data(), r)));
        all_right = all_right && right_now[size_t(r)];
    }
    if (all_right) return;
    std::array<uint64_t, rows> old_hash{};
    for (int r = 0; r <= bottom; ++r) {
        if (right_now[size_t(r)])
            old_hash[size_t(r)] = new_hash[size_t(r)];
        else if (shown_hash_known_[size_t(r)])
            old_hash[size_t(r)] = shown_hash_[size_t(r)];
        else
            old_hash[size_t(r)] = hash_row(row_of(shown_.data(), r), cols);
    }
    // A scroll pays only when a row that is wrong now is found further down, or is blank (and
    // so may come in at the bottom): with text arriving on the bottom row, it is none.
    bool may_pay = false;
    for (int r = 0; r <= bottom && !may_pay; ++r) {
        if (right_now[size_t(r)]) continue;
        may_pay = weight[size_t(r)] == row_weight_blank;
        for (int below = r + 1; below <= bottom && !may_pay; ++below)
            may_pay = old_hash[size_t(below)] == new_hash[size_t(r)];
    }
    if (!may_pay) return;
    // Row r right after a scroll of lines: the row that moves up into it, or a new blank row.
    auto right_after = [&](int r, int lines, bool exact) {
        if (r + lines > bottom) return weight[size_t(r)] == row_weight_blank;
        if (new_hash[size_t(r)] != old_hash[size_t(r + lines)]) return false;
        return !exact || same(row_of(want, r), row_of(shown_.data(), r + lines));
    };
    auto cost = [&](int top, int lines) {
        bool same_region = top == region_top_ && bottom == region_bottom_;
        return lines * int(ind_.size()) + (same_region ? 0 : new_region_cost_);
    };
    // The saving of each row as sums: what a row right now loses, and from each row down, what
    // the rows that blank rows come into gain.
    std::array<int, rows> was_right{};
    std::array<int, rows + 1> blank_in{};
    for (int r = bottom; r >= 0; --r) {
        was_right[size_t(r)] = right_now[size_t(r)] ? weight[size_t(r)] : 0;
        int blank_gain = weight[size_t(r)] == row_weight_blank ? weight[size_t(r)] : 0;
        blank_in[size_t(r)] = blank_in[size_t(r + 1)] + blank_gain - was_right[size_t(r)];
    }
    int best = 0, best_top = -1, best_lines = 0;
    for (int lines = 1; lines <= bottom; ++lines) {
        // The last rows of the region get new blank rows; the rows above them, the rows that
        // move up (a region scrolls by fewer lines than it has rows).
        int saved = blank_in[size_t(bottom - lines + 1)];
        for (int top = bottom - lines; top >= 0; --top) {
            bool moved_right = new_hash[size_t(top)] == old_hash[size_t(top + lines)];
            saved += (moved_right ? weight[size_t(top)] : 0) - was_right[size_t(top)];
            if (!can_region && top != 0) continue;
            int net = saved - cost(top, lines);
            if (net > best || (net == best && net > 0 && lines == best_lines)) {
                best = net;
                best_top = top;
                best_lines = lines;
            }
        }
    }
    if (best < 1) return;
    // Equal hashes of different rows would only make the scroll save less: count it exactly.
    int exact = -cost(best_top, best_lines);
    std::array<bool, rows> right_then{};
    for (int r = best_top; r <= bottom; ++r) {
        right_then[size_t(r)] = right_after(r, best_lines, true);
        exact += (int(right_then[size_t(r)]) - int(right_now[size_t(r)])) * weight[size_t(r)];
    }
    if (exact < 1) return;
    if (can_region && (best_top != region_top_ || bottom != region_bottom_)) {
        out += with_params(csr_, best_top, bottom);
        region_top_ = best_top;
        region_bottom_ = bottom;
        row_known_ = col_known_ = false; // terminals home the cursor on a new region
    }
    // Text that streams in at the bottom row: the rest of the row that moves up is written
    // where the cursor is, before the line feeds move it up.
    int risen = bottom - best_lines;
    if (row_known_ && cur_r_ == bottom && risen >= best_top && !right_then[size_t(risen)]) {
        draw_row(row_of(want, risen), bottom, out);
        right_then[size_t(risen)] = same(row_of(want, risen), row_of(shown_.data(), bottom));
    }
    // The line feeds go at the region's bottom row, in the default background.
    if (!(row_known_ && cur_r_ == bottom)) move_to(bottom, 0, out);
    if (!look_known_ || look_.bg >= 0 || look_.reverse) set_look(Look{}, out);
    for (int i = 0; i < best_lines; ++i)
        out += ind_;
    // A line feed keeps the column, unless the terminal's output turns it into CR LF.
    if (ind_ == "\n" && line_feed_returns_) cur_c_ = 0;
    Shown* region = shown_.data() + best_top * cols;
    const int moved = (bottom - best_top + 1 - best_lines) * cols;
    std::copy(region + best_lines * cols, region + best_lines * cols + moved, region);
    std::fill(region + moved, shown_.data() + (bottom + 1) * cols, Shown{});
    for (int r = best_top; r <= bottom; ++r)
        row_right_[size_t(r)] = right_then[size_t(r)];
}

void TerminalScreen::draw_row(const Shown* row, int r, std::string& out) {
    Shown* seen = shown_.data() + r * cols;
    if (std::memcmp(row, seen, sizeof(Shown) * cols) == 0) return;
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
        write_over_gap(r, c, out);
        put_glyph(row[c], r, c, out);
    }
}

void TerminalScreen::write_over_gap(int r, int c, std::string& out) {
    // A short gap of unchanged cells in the same colours is cheaper to write again than to
    // move over.
    if (!(row_known_ && col_known_ && cur_r_ == r && c > cur_c_ && c - cur_c_ <= 3 && look_known_))
        return;
    const Shown* seen = shown_.data() + r * cols;
    for (int k = cur_c_; k < c; ++k)
        if (!(seen[k].look == look_ && seen[k].glyph < 0x80)) return;
    for (int k = cur_c_; k < c; ++k)
        put_glyph(seen[k], r, k, out);
}

void TerminalScreen::update(const uint8_t* cells, int cursor_row, int cursor_col, bool cursor_on,
                            std::string& out, std::string_view notice) {
    const int limit_rows = rows;
    // The screen as the terminal is to show it, made again only for the rows that changed.
    const bool notice_now = !notice.empty();
    for (int r = 0; r < rows; ++r) {
        const uint8_t* raw = cells + size_t(r * cols) * 2;
        uint8_t* seen = last_cells_.data() + size_t(r * cols) * 2;
        bool notice_row = r == rows - 1 && (notice_now || notice_shown_);
        if (want_valid_ && !notice_row && std::memcmp(raw, seen, cols * 2) == 0) continue;
        std::memcpy(seen, raw, cols * 2);
        row_right_[size_t(r)] = false;
        Shown* row = want_.data() + r * cols;
        // A row that moved up by one (the screen scrolled) is taken from the row below.
        bool below_kept = want_valid_ && r + 1 < rows && !(r + 1 == rows - 1 && notice_shown_);
        if (below_kept && !notice_row && std::memcmp(raw, seen + cols * 2, cols * 2) == 0) {
            std::copy_n(row + cols, cols, row);
            want_hash_[size_t(r)] = want_hash_[size_t(r + 1)];
            want_weight_[size_t(r)] = want_weight_[size_t(r + 1)];
            continue;
        }
        for (int c = 0; c < cols; ++c) {
            Shown& s = row[c];
            s = Shown{glyph_of[raw[2 * c]], look_of_[raw[2 * c + 1]]};
            // A blank on the default background looks the same in any foreground: it is the
            // blank that clearing and scrolling leave.
            if (s.glyph == U' ' && s.look.bg < 0 && !s.look.reverse) s.look = Look{};
        }
        if (r == rows - 1 && notice_now) {
            std::string text = " " + std::string(notice);
            if (text.size() > size_t(cols)) text = text.substr(0, size_t(cols) - 3) + "...";
            text.resize(size_t(cols), ' ');
            Look reverse;
            reverse.reverse = true;
            for (int c = 0; c < cols; ++c) {
                uint8_t b = uint8_t(text[size_t(c)]);
                row[c] = Shown{b >= 32 && b < 127 ? char32_t(b) : U'?', reverse};
            }
        }
        want_hash_[size_t(r)] = hash_row(row, cols);
        int filled = 0;
        for (int c = 0; c < cols; ++c)
            filled += !blank(row[c]);
        want_weight_[size_t(r)] = filled + row_weight_blank;
    }
    want_valid_ = true;
    notice_shown_ = notice_now;
    if (!valid_) {
        out += sgr0_;
        look_ = Look{};
        look_known_ = true;
        if (!csr_.empty()) out += with_params(csr_, 0, terminal_rows_ - 1);
        region_top_ = 0;
        region_bottom_ = terminal_rows_ - 1;
        out += clear_;
        shown_.fill(Shown{});
        row_right_.fill(false);
        cur_r_ = cur_c_ = 0;
        row_known_ = col_known_ = true;
        cursor_state_ = -1;
        valid_ = true;
    } else {
        // The notice stays where it is: only the rows above it may scroll.
        scroll_if_moved(notice.empty() ? limit_rows : limit_rows - 1, out);
    }
    for (int r = 0; r < limit_rows; ++r) {
        if (row_right_[size_t(r)]) continue;
        const Shown* row = want_.data() + r * cols;
        draw_row(row, r, out);
        row_right_[size_t(r)] =
            std::memcmp(row, shown_.data() + r * cols, sizeof(Shown) * cols) == 0;
    }
    // Until the next update the terminal's rows stay as they are: a right row's hash is known.
    for (int r = 0; r < rows; ++r) {
        shown_hash_known_[size_t(r)] = row_right_[size_t(r)];
        shown_hash_[size_t(r)] = want_hash_[size_t(r)];
    }
    bool show = cursor_on && cursor_row >= 0 && cursor_row < limit_rows && cursor_col >= 0 &&
                cursor_col < cols;
    if (show) {
        write_over_gap(cursor_row, cursor_col, out);
        move_to(cursor_row, cursor_col, out);
    }
    if (int(show) != cursor_state_) {
        out += show ? cnorm_ : civis_;
        cursor_state_ = show;
    }
}

} // namespace pc
