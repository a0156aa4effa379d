// A model of a VT-style terminal (xterm, screen, tmux, linux, ansi) for the tests of the terminal
// back end's drawing: it reads the bytes the back end writes and keeps the picture, the cursor,
// the scroll region and counts of what was done (glyphs written, lines scrolled, regions set).
// It knows the sequences of those terminals' terminfo entries that the back end uses, and fails
// the running test on any other, so nothing can slip by unread. Erasing and scrolling fill with
// the current background (as terminals with bce do), so a back end that forgets to reset its
// colours first shows up in the picture.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_terminal {

struct ModelCell {
    char32_t glyph = U' ';
    int fg = -1, bg = -1; // -1: the terminal's default colour
    bool bold = false, reverse = false;
    bool operator==(const ModelCell&) const = default;
};

class TerminalModel {
  public:
    // wraps_at_once: automatic margins without deferred wrap (no xenl), as the ansi terminal.
    TerminalModel(int rows, int cols, bool wraps_at_once = false)
        : rows_(rows), cols_(cols), wraps_at_once_(wraps_at_once), cells_(size_t(rows * cols)),
          bottom_(rows - 1) {}

    void feed(std::string_view bytes) {
        for (size_t i = 0; i < bytes.size();) {
            auto b = uint8_t(bytes[i]);
            if (b == 0x1B) {
                i = escape(bytes, i);
            } else if (b < 0x20 || b == 0x7F) {
                control(b);
                ++i;
            } else {
                i = glyph(bytes, i);
            }
        }
    }

    const ModelCell& at(int r, int c) const { return cells_[size_t(r * cols_ + c)]; }
    std::string row_text(int r) const {
        std::string out;
        for (int c = 0; c < cols_; ++c)
            utf8(out, at(r, c).glyph);
        return out;
    }
    int cursor_row() const { return r_; }
    int cursor_col() const { return c_; }
    bool cursor_shown() const { return cursor_shown_; }

    // Counts since the last reset_counts.
    int glyphs_written = 0, lines_scrolled = 0, regions_set = 0;
    void reset_counts() { glyphs_written = lines_scrolled = regions_set = 0; }

  private:
    int rows_, cols_;
    bool wraps_at_once_;
    std::vector<ModelCell> cells_;
    ModelCell pen_;
    int r_ = 0, c_ = 0;
    bool wrap_pending_ = false;
    int top_ = 0, bottom_;
    bool cursor_shown_ = true;

    static void utf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    ModelCell blank() const {
        ModelCell cell;
        cell.bg = pen_.bg;
        return cell;
    }

    void scroll_up() {
        for (int r = top_; r < bottom_; ++r)
            for (int c = 0; c < cols_; ++c)
                cells_[size_t(r * cols_ + c)] = cells_[size_t((r + 1) * cols_ + c)];
        for (int c = 0; c < cols_; ++c)
            cells_[size_t(bottom_ * cols_ + c)] = blank();
        ++lines_scrolled;
    }

    void scroll_down() {
        for (int r = bottom_; r > top_; --r)
            for (int c = 0; c < cols_; ++c)
                cells_[size_t(r * cols_ + c)] = cells_[size_t((r - 1) * cols_ + c)];
        for (int c = 0; c < cols_; ++c)
            cells_[size_t(top_ * cols_ + c)] = blank();
        ADD_FAILURE() << "the terminal was scrolled down (reverse index at the top margin)";
    }

    void line_feed() {
        wrap_pending_ = false;
        if (r_ == bottom_)
            scroll_up();
        else if (r_ < rows_ - 1)
            ++r_;
    }

    void control(uint8_t b) {
        switch (b) {
        case '\r':
            c_ = 0;
            wrap_pending_ = false;
            break;
        case '\n':
            line_feed();
            break;
        case 0x0F: // shift in: the normal character set
            break;
        default:
            ADD_FAILURE() << "unexpected control code " << int(b);
        }
    }

    size_t glyph(std::string_view s, size_t i) {
        auto b = uint8_t(s[i]);
        char32_t g = b;
        size_t n = 1;
        if (b >= 0xE0) {
            g = b & 0x0F;
            n = 3;
        } else if (b >= 0xC0) {
            g = b & 0x1F;
            n = 2;
        }
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            g = g << 6 | (uint8_t(s[i + k]) & 0x3F);
        if (wrap_pending_) {
            c_ = 0;
            line_feed();
        }
        ModelCell cell = pen_;
        cell.glyph = g;
        cells_[size_t(r_ * cols_ + c_)] = cell;
        ++glyphs_written;
        if (c_ < cols_ - 1) {
            ++c_;
        } else if (wraps_at_once_) {
            c_ = 0;
            line_feed();
        } else {
            wrap_pending_ = true;
        }
        return i + n;
    }

    size_t escape(std::string_view s, size_t i) {
        if (i + 1 >= s.size()) {
            ADD_FAILURE() << "escape at the end of the output";
            return s.size();
        }
        char kind = s[i + 1];
        if (kind == 'M') { // reverse index
            wrap_pending_ = false;
            if (r_ == top_)
                scroll_down();
            else if (r_ > 0)
                --r_;
            return i + 2;
        }
        if (kind == '(') return i + 3; // character set designation
        if (kind == ']') {             // operating system command, up to BEL
            size_t end = s.find('\a', i);
            return end == std::string_view::npos ? s.size() : end + 1;
        }
        if (kind != '[') {
            ADD_FAILURE() << "unexpected escape sequence ESC " << kind;
            return i + 2;
        }
        size_t j = i + 2;
        bool private_mode = j < s.size() && s[j] == '?';
        if (private_mode) ++j;
        std::vector<int> params;
        std::string number;
        for (; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
            if (s[j] == ';') {
                params.push_back(number.empty() ? -1 : std::stoi(number));
                number.clear();
            } else {
                number += s[j];
            }
        }
        params.push_back(number.empty() ? -1 : std::stoi(number));
        if (j >= s.size()) {
            ADD_FAILURE() << "unfinished control sequence";
            return s.size();
        }
        csi(s[j], params, private_mode);
        return j + 1;
    }

    static int param(const std::vector<int>& p, size_t k, int fallback) {
        return k < p.size() && p[k] > 0 ? p[k] : fallback;
    }

    void erase(int from, int to) { // cells [from, to) of the screen
        for (int k = from; k < to; ++k)
            cells_[size_t(k)] = blank();
    }

    void csi(char final, const std::vector<int>& p, bool private_mode) {
        if (private_mode || final == 'h' || final == 'l' || final == 'c') {
            // Cursor visibility (25) and blinking modes; nothing else is expected.
            if (param(p, 0, 0) == 25) cursor_shown_ = final == 'h';
            return;
        }
        switch (final) {
        case 'H':
            r_ = std::min(param(p, 0, 1), rows_) - 1;
            c_ = std::min(param(p, 1, 1), cols_) - 1;
            wrap_pending_ = false;
            break;
        case 'r':
            top_ = param(p, 0, 1) - 1;
            bottom_ = std::min(param(p, 1, rows_), rows_) - 1;
            r_ = c_ = 0; // a new region homes the cursor
            wrap_pending_ = false;
            ++regions_set;
            break;
        case 'A': // stops at the top margin when the cursor is inside the region
            for (int n = param(p, 0, 1); n > 0 && r_ > 0 && r_ != top_; --n)
                --r_;
            wrap_pending_ = false;
            break;
        case 'B':
            for (int n = param(p, 0, 1); n > 0 && r_ < rows_ - 1 && r_ != bottom_; --n)
                ++r_;
            wrap_pending_ = false;
            break;
        case 'C':
            c_ = std::min(c_ + param(p, 0, 1), cols_ - 1);
            wrap_pending_ = false;
            break;
        case 'K':
            erase(r_ * cols_ + c_, (r_ + 1) * cols_);
            break;
        case 'J':
            if (param(p, 0, 0) == 2)
                erase(0, rows_ * cols_);
            else
                erase(r_ * cols_ + c_, rows_ * cols_);
            break;
        case 'S':
            for (int n = param(p, 0, 1); n > 0; --n)
                scroll_up();
            break;
        case 'm':
            sgr(p);
            break;
        default:
            ADD_FAILURE() << "unexpected control sequence CSI ... " << final;
        }
    }

    void sgr(const std::vector<int>& p) {
        for (size_t k = 0; k < p.size(); ++k) {
            int v = p[k] < 0 ? 0 : p[k];
            if (v == 0) {
                pen_ = ModelCell{};
            } else if (v == 1) {
                pen_.bold = true;
            } else if (v == 7) {
                pen_.reverse = true;
            } else if (v == 10) { // the primary font
            } else if (v == 22) {
                pen_.bold = false;
            } else if (v == 27) {
                pen_.reverse = false;
            } else if (v >= 30 && v <= 37) {
                pen_.fg = v - 30;
            } else if (v == 39) {
                pen_.fg = -1;
            } else if (v >= 40 && v <= 47) {
                pen_.bg = v - 40;
            } else if (v == 49) {
                pen_.bg = -1;
            } else if (v >= 90 && v <= 97) {
                pen_.fg = v - 90 + 8;
            } else if (v >= 100 && v <= 107) {
                pen_.bg = v - 100 + 8;
            } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                (v == 38 ? pen_.fg : pen_.bg) = p[k + 2];
                k += 2;
            } else {
                ADD_FAILURE() << "unexpected SGR " << v;
            }
        }
    }
};

} // namespace testing_terminal
