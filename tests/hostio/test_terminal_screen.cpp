// TerminalScreen, the terminal back end's drawing, against a model of the terminal that reads
// what it writes (terminal_model.h), with the terminfo entries of real terminal types: after
// every update the model's picture must be the one a fresh terminal shows when the screen is
// drawn on it whole, and a screen that moved must cost the line feeds of the move and the new
// cells only.
#include "platform/display/terminal_screen.h"
#include "terminal_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace {

using testing_terminal::TerminalModel;
constexpr int cols = pc::TerminalScreen::cols, rows = pc::TerminalScreen::rows;

// The PC's text screen: character and attribute per cell.
struct Cells {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(cols * rows * 2));
    Cells() {
        for (size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = ' ';
            bytes[i + 1] = 0x07;
        }
    }
    void text(int r, int c, const std::string& s, uint8_t attr = 0x07) {
        for (char ch : s) {
            bytes[size_t(r * cols + c) * 2] = uint8_t(ch);
            bytes[size_t(r * cols + c) * 2 + 1] = attr;
            ++c;
        }
    }
    void clear_row(int r) { text(r, 0, std::string(cols, ' ')); }
    // Rows [top, bottom] move up by count rows, as a console window scrolls; blank rows come in.
    void move_up(int top, int bottom, int count) {
        for (int r = top; r <= bottom; ++r) {
            if (r + count <= bottom)
                std::copy_n(&bytes[size_t((r + count) * cols) * 2], cols * 2,
                            &bytes[size_t(r * cols) * 2]);
            else
                clear_row(r);
        }
    }
};

// A terminal type set up in terminfo, the back end's screen on it and the model reading it.
class Terminal {
  public:
    explicit Terminal(const char* term) {
        int null_fd = ::open("/dev/null", O_RDWR);
        int err = 0;
        EXPECT_EQ(setupterm(term, null_fd, &err), OK) << term;
        ::close(null_fd);
        int colours = tigetnum("colors");
        screen_.init(colours >= 16 ? 16 : colours > 0 ? 8 : 0, false);
        screen_.set_terminal_rows(rows);
        wraps_at_once_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
        del_curterm(cur_term); // the screen keeps copies of the strings it uses
        model_ = std::make_unique<TerminalModel>(rows, cols, wraps_at_once_);
    }

    std::string update(const Cells& cells, int cursor_row, int cursor_col,
                       std::string_view notice = {}) {
        std::string out;
        screen_.update(cells.bytes.data(), cursor_row, cursor_col, true, out, notice);
        model_->reset_counts();
        model_->feed(out);
        return out;
    }

    // The screen drawn whole on a terminal just cleared, as after a resize: the picture every
    // update must leave.
    void draw_fresh(const Cells& cells, int cursor_row, int cursor_col, std::string_view notice) {
        model_ = std::make_unique<TerminalModel>(rows, cols, wraps_at_once_);
        screen_.invalidate();
        update(cells, cursor_row, cursor_col, notice);
    }

    TerminalModel& model() { return *model_; }
    bool wraps_at_once() const { return wraps_at_once_; }

  private:
    pc::TerminalScreen screen_;
    std::unique_ptr<TerminalModel> model_;
    bool wraps_at_once_ = false;
};

// The model's picture equals that of a fresh terminal on which the screen was drawn whole.
void expect_picture(const char* term, Terminal& t, const Cells& cells, int cursor_row,
                    int cursor_col, std::string_view notice, const std::string& label) {
    static std::map<std::string, std::unique_ptr<Terminal>> references;
    auto& reference = references[term];
    if (!reference) reference = std::make_unique<Terminal>(term);
    Terminal& fresh = *reference;
    fresh.draw_fresh(cells, cursor_row, cursor_col, notice);
    for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(t.model().row_text(r), fresh.model().row_text(r))
            << label << ", " << term << ": row " << r;
        for (int c = 0; c < cols; ++c) {
            const auto& a = t.model().at(r, c);
            const auto& b = fresh.model().at(r, c);
            if (!(a == b)) {
                ADD_FAILURE() << label << ", " << term << ": colours of row " << r << " column "
                              << c << ": fg " << a.fg << " bg " << a.bg << " bold " << a.bold
                              << " reverse " << a.reverse << ", want fg " << b.fg << " bg " << b.bg
                              << " bold " << b.bold << " reverse " << b.reverse;
                return;
            }
        }
    }
    EXPECT_EQ(t.model().cursor_row(), cursor_row) << label << ", " << term;
    EXPECT_EQ(t.model().cursor_col(), cursor_col) << label << ", " << term;
}

std::string numbered(int n) {
    char line[80];
    std::snprintf(line, sizeof line, "%07d steady text of a connected session, the quick fox %d", n,
                  n % 7);
    return line;
}

// The terminal area of ostrel: a status bar on row 0 (white on blue), numbered lines below.
Cells terminal_area(int first) {
    Cells cells;
    cells.text(0, 0, " F1-Help \xB3 2-Dial \xB3 3-Send \xB3 9-Quit", 0x1F);
    cells.text(0, 40, std::string(40, ' '), 0x1F);
    for (int r = 1; r < rows; ++r)
        cells.text(r, 0, numbered(first + r));
    return cells;
}

const char* const terms[] = {"xterm-256color", "screen", "tmux-256color", "linux", "ansi"};

struct ScrollCase {
    const char* name;
    std::function<Cells()> before;
    // The screen after, and the cursor on it.
    std::function<Cells(Cells)> after;
    int cursor_row, cursor_col;
    const char* notice;
    int lines_scrolled; // -1: not stated
    int glyphs_written; // on terminals with a scroll region; -1: not stated
};

std::vector<ScrollCase> scroll_cases() {
    auto text_below_blank = [] {
        Cells cells = terminal_area(0);
        for (int r = 1; r < 20; ++r)
            cells.clear_row(r);
        return cells;
    };
    auto same_rows = [] {
        Cells cells = terminal_area(0);
        for (int r = 1; r < rows; ++r) {
            cells.clear_row(r);
            cells.text(r, 0, std::string(40, '='));
        }
        return cells;
    };
    return {
        {"scroll by 1", [] { return terminal_area(0); },
         [](Cells c) {
             c.move_up(1, 24, 1);
             c.text(24, 0, "new line");
             return c;
         },
         24, 8, "", 1, 8},
        {"scroll by 3", [] { return terminal_area(0); },
         [](Cells c) {
             c.move_up(1, 24, 3);
             c.text(22, 0, "first");
             c.text(23, 0, "second");
             c.text(24, 0, "third");
             return c;
         },
         24, 5, "", 3, 16},
        {"scroll by 23 of 24 rows", [] { return terminal_area(0); },
         [](Cells c) {
             c.move_up(1, 24, 23);
             c.text(24, 0, "x");
             return c;
         },
         24, 1, "", 23, 1},
        {"the bottom line completed, then a scroll",
         [] {
             Cells c = terminal_area(0);
             c.clear_row(24);
             c.text(24, 0, "half a li");
             return c;
         },
         [](Cells c) {
             c.text(24, 9, "ne");
             c.move_up(1, 24, 1);
             c.text(24, 0, "next");
             return c;
         },
         24, 4, "", 1, 6},
        {"scroll above a notice", [] { return terminal_area(0); },
         [](Cells c) {
             c.move_up(1, 24, 1);
             c.text(23, 0, "above the notice");
             return c;
         },
         23, 16, "a notice on the bottom row", 1, -1},
        {"scroll below blank rows", text_below_blank,
         [](Cells c) {
             c.move_up(1, 24, 1);
             c.text(24, 0, "below");
             return c;
         },
         24, 5, "", 1, 5},
        {"identical rows: a scroll does not pay", same_rows,
         [](Cells c) {
             c.clear_row(24);
             c.text(24, 0, "x");
             return c;
         },
         24, 1, "", 0, 1},
        {"identical rows scroll by 2 under new text", same_rows,
         [](Cells c) {
             c.text(1, 0, "top changed");
             c.move_up(2, 24, 2);
             c.text(23, 0, "one");
             c.text(24, 0, "two");
             return c;
         },
         24, 3, "", -1, -1},
        {"one row changed in the middle", [] { return terminal_area(0); },
         [](Cells c) {
             c.text(10, 8, "STEADY");
             return c;
         },
         24, 0, "", 0, 6},
        {"nothing changed", [] { return terminal_area(0); }, [](Cells c) { return c; }, 24, 0, "",
         0, 0},
        {"rows moved down: drawn again", [] { return terminal_area(0); },
         [](Cells) { return terminal_area(-1); }, 24, 0, "", 0, -1},
        {"a box in the middle scrolls", [] { return terminal_area(0); },
         [](Cells c) {
             c.move_up(5, 15, 1);
             c.text(15, 0, "in the box");
             return c;
         },
         15, 10, "", -1, -1},
        {"the screen cleared", [] { return terminal_area(0); },
         [](Cells c) {
             for (int r = 1; r < rows; ++r)
                 c.clear_row(r);
             return c;
         },
         1, 0, "", -1, 0},
        {"colours scroll with their rows",
         [] {
             Cells c = terminal_area(0);
             c.text(20, 0, "yellow on blue", 0x1E);
             c.text(21, 4, "red", 0x04);
             return c;
         },
         [](Cells c) {
             c.move_up(1, 24, 2);
             c.text(24, 0, "bright", 0x0F);
             return c;
         },
         24, 6, "", 2, 6},
    };
}

TEST(TerminalScreen, ScrollsWhatMovedAndWritesOnlyTheRest) {
    for (const char* term : terms) {
        for (const ScrollCase& k : scroll_cases()) {
            Terminal t(term);
            Cells before = k.before();
            t.update(before, 24, 0);
            Cells after = k.after(before);
            std::string out = t.update(after, k.cursor_row, k.cursor_col, k.notice);
            std::string label = std::string(k.name);
            expect_picture(term, t, after, k.cursor_row, k.cursor_col, k.notice, label);
            if (k.lines_scrolled >= 0 && !t.wraps_at_once()) {
                EXPECT_EQ(t.model().lines_scrolled, k.lines_scrolled) << label << ", " << term;
            }
            if (k.glyphs_written >= 0 && !t.wraps_at_once()) {
                EXPECT_EQ(t.model().glyphs_written, k.glyphs_written) << label << ", " << term;
            }
            EXPECT_LE(t.model().regions_set, 1) << label << ", " << term;
        }
    }
}

// Text streaming in at the bottom of the terminal area: once the region is set, each present
// costs the new text, and a line that scrolled costs CR LF (or the line feed alone).
TEST(TerminalScreen, SteadyTextCostsItsBytesAndTheLineFeeds) {
    for (const char* term : {"xterm-256color", "screen"}) {
        Terminal t(term);
        Cells cells = terminal_area(0);
        t.update(cells, 24, 0);
        cells.move_up(1, 24, 1);
        t.update(cells, 24, 0);
        // A line arrives in three parts, the last with the line end that scrolls.
        std::string line = numbered(100);
        cells.text(24, 0, line.substr(0, 20));
        EXPECT_EQ(t.update(cells, 24, 20), line.substr(0, 20)) << term;
        cells.text(24, 20, line.substr(20, 30));
        EXPECT_EQ(t.update(cells, 24, 50), line.substr(20, 30)) << term;
        cells.text(24, 50, line.substr(50));
        cells.move_up(1, 24, 1);
        cells.text(24, 0, "next");
        std::string out = t.update(cells, 24, 4);
        expect_picture(term, t, cells, 24, 4, "", "steady text");
        EXPECT_EQ(t.model().lines_scrolled, 1) << term;
        EXPECT_EQ(t.model().glyphs_written, int(line.size()) - 50 + 4) << term;
        EXPECT_EQ(t.model().regions_set, 0) << term;
        // The end of the line where the cursor is, the line feed, CR and the next line's start.
        EXPECT_EQ(out, line.substr(50) + "\n\rnext") << term;
    }
}

// With the region below the status bar set and the cursor on the region's top row, a change on
// the status bar right above is reached without cursor-up, which stops at the region's top (or
// there scrolls the region down).
TEST(TerminalScreen, NoCursorUpFromTheTopOfTheRegion) {
    for (const char* term : {"xterm-256color", "screen", "linux"}) {
        Terminal t(term);
        Cells cells = terminal_area(0);
        t.update(cells, 24, 0);
        cells.move_up(1, 24, 1);
        t.update(cells, 24, 0);
        for (int r = 1; r < rows; ++r)
            cells.clear_row(r);
        t.update(cells, 1, 0);
        cells.text(0, 0, "*", 0x1E);
        t.update(cells, 1, 0);
        expect_picture(term, t, cells, 1, 0, "", "status bar changed");
    }
}

// Many presents of a random mix of scrolls, changed rows and colours: the picture stays right.
TEST(TerminalScreen, PictureStaysRightThroughManyUpdates) {
    for (const char* term : terms) {
        Terminal t(term);
        Cells cells = terminal_area(0);
        uint32_t state = 1;
        auto next = [&state](uint32_t n) {
            state = state * 134775813u + 1;
            return (state >> 16) % n;
        };
        t.update(cells, 24, 0);
        for (int step = 0; step < 300; ++step) {
            switch (next(5)) {
            case 0:
                cells.move_up(1, 24, int(1 + next(4)));
                break;
            case 1:
                cells.move_up(int(1 + next(10)), int(12 + next(13)), int(1 + next(3)));
                break;
            case 2:
                cells.clear_row(int(1 + next(24)));
                break;
            default:
                break;
            }
            int r = int(next(25)), c = int(next(70));
            cells.text(r, c, numbered(step).substr(0, std::min<uint32_t>(next(40), 80 - c)),
                       uint8_t(next(256)));
            std::string notice = next(10) == 0 ? "a notice" : "";
            int cursor_row = int(next(25)), cursor_col = int(next(80));
            t.update(cells, cursor_row, cursor_col, notice);
            expect_picture(term, t, cells, cursor_row, cursor_col, notice,
                           "step " + std::to_string(step));
            if (testing::Test::HasFailure()) return;
        }
    }
}

} // namespace
