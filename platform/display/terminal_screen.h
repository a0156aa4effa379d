// The output side of the terminal back end: brings a terminal from what it shows to the
// emulated 80 x 25 text screen with few bytes, through the terminal's own terminfo strings.
//
// - Attribute 07 (light grey on black) is drawn in the terminal's default colours, and so is the
//   background of every black cell; only other colours are set, and only when they change.
// - A part of the screen that moved up (a console window scrolling) is scrolled on the terminal
//   with its scroll region (kept once set) and one line feed per line, instead of redrawn. The
//   move is found from row hashes, in one pass up the rows for each number of lines, and is
//   made when it saves bytes (the rows it makes right, less the line feeds and a new region);
//   text streaming in at the bottom row is finished there before the line feed.
// - Rows are made from the PC's cells again only when those changed, and a row known to be
//   right on the terminal is not compared again, so a present of a few new characters costs
//   about as little as they do.
// - Only cells that differ from what the terminal shows are written; the rest of a row that
//   turned blank is erased with one clear-to-end-of-line.
// - The cursor is left where the PC's cursor is, so text that streams in continues from there.
//
// Uses the terminfo strings of the current curses terminal (set_term before init).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace pc {

class TerminalScreen {
  public:
    static constexpr int cols = text_columns, rows = text_rows;

    // Reads the terminal's strings. colours: how many the terminal has (0 without colour);
    // line_feed_returns: the terminal's output turns a line feed into CR LF (termios ONLCR).
    void init(int colours, bool line_feed_returns);
    // The terminal's size in rows (for the full scroll region restored on leaving).
    void set_terminal_rows(int terminal_rows);
    // The terminal's contents, attributes, scroll region and cursor are unknown: the next
    // update clears the terminal and draws every cell.
    void invalidate() { valid_ = false; }

    // Appends to out what brings the terminal to the screen in cells (character and attribute
    // byte per cell, rows of 80) with the cursor at (cursor_row, cursor_col), 0-based, shown or
    // hidden. A notice (ASCII text) covers the bottom row in the terminal's reverse video, cut
    // with "..." when it is longer than the row.
    void update(const uint8_t* cells, int cursor_row, int cursor_col, bool cursor_on,
                std::string& out, std::string_view notice = {});

    // Default attributes, the whole terminal as scroll region, a visible cursor: what the
    // terminal must get before it is handed back. Built ahead, so it can be used from a signal.
    const std::string& leave_sequence() const { return leave_; }

  private:
    struct Look {                // what the terminal's attributes are set to
        int8_t fg = -1, bg = -1; // terminfo colour numbers, -1 = the terminal's default
        bool bold = false, reverse = false;
        bool operator==(const Look&) const = default;
    };
    struct Shown { // one cell as the terminal shows it: 8 bytes, no padding (rows are hashed)
        char32_t glyph = U' ';
        Look look;
        bool operator==(const Shown&) const = default;
    };

    Look look_for(uint8_t attr) const;
    bool blank(const Shown& s) const { return s.glyph == U' ' && s.look.bg < 0 && !s.look.reverse; }
    void set_look(const Look& want, std::string& out);
    void move_to(int r, int c, std::string& out);
    void scroll_if_moved(int limit_rows, std::string& out);
    // Brings terminal row r to the cells of row (which the terminal shows there once drawn).
    void draw_row(const Shown* row, int r, std::string& out);
    // Before a move along row r to column c: rewrites the cells in between when that is shorter.
    void write_over_gap(int r, int c, std::string& out);
    void put_glyph(const Shown& s, int r, int c, std::string& out);

    // Terminal strings (empty when the terminal has none).
    std::string cup_, csr_, cuf_, cud1_, cuu1_, cr_, ind_, el_, clear_, sgr0_, bold_, rev_;
    std::string setaf_, setab_;
    std::string civis_, cnorm_, leave_;
    bool last_cell_wraps_ = false; // writing the bottom-right cell would scroll the terminal
    bool line_feed_returns_ = false;
    int colours_ = 0;
    int terminal_rows_ = rows;
    std::array<Look, 256> look_of_{}; // look_for of every attribute byte, for this terminal
    std::array<std::string, cols * rows> cup_at_;     // cursor addresses, formatted once
    std::array<std::string, cols> cuf_by_;            // moves right by n
    std::array<std::string, 16> setaf_by_, setab_by_; // colours
    int new_region_cost_ = 0;                         // bytes of setting a scroll region

    // The screen the terminal is to show, kept from update to update: a row is made again from
    // the PC's cells only when they changed. Per row its hash and what drawing it costs.
    std::array<Shown, cols * rows> want_{};
    std::array<uint8_t, cols * rows * 2> last_cells_{};
    std::array<uint64_t, rows> want_hash_{};
    std::array<int, rows> want_weight_{};
    bool want_valid_ = false;
    bool notice_shown_ = false;
    std::array<bool, rows> row_right_{}; // the terminal's row shows want_'s row (when true)
    // Between updates: the hash of each terminal row that is known to show its wanted row.
    std::array<uint64_t, rows> shown_hash_{};
    std::array<bool, rows> shown_hash_known_{};

    bool valid_ = false;
    std::array<Shown, cols * rows> shown_{};
    Look look_;
    bool look_known_ = false;
    int cur_r_ = 0, cur_c_ = 0;
    bool row_known_ = false, col_known_ = false;
    int region_top_ = -1, region_bottom_ = -1; // -1: unknown
    int cursor_state_ = -1;                    // 1 shown, 0 hidden, -1 unknown
};

} // namespace pc
