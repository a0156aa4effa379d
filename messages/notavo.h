// notavo: the desk message taker.
//
// The owner types a two-line away message. The program then shows it in a box that moves among
// nine places and cycles through three colours, one place per pass of a scrolling invitation to
// press F1. F1 (or ';') opens the message board, where a visitor types one line into the first
// free of ten slots; a full board shows a notice asking for a hand-written note. Esc shows the
// board once more (with room for one more line) and ends the program. Messages live in memory
// only.
//
// State is module-level and lives for the whole run; it is exposed for tests. Positions are
// absolute screen positions, columns 1..80 and rows 1..25.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace notavo {

// One board line: a counted string of capacity 57. Storing a text overwrites only as many
// characters as it has, so the characters after it keep what the line held before.
struct BoardLine {
    static constexpr size_t capacity = 57;
    uint8_t length = 0;
    std::array<char, capacity> chars{};

    void assign(std::string_view text);
    std::string_view text() const { return {chars.data(), length}; }
    // A slot is free while its second character is an underscore.
    bool is_free() const { return chars[1] == '_'; }
};

constexpr int board_slots = 10;
constexpr std::string_view board_header = "Time:     Caller:         Phone:     Note:";
constexpr std::string_view blank_line =
    "_________________________________________________________"; // 57 underscores

// ---- State -----------------------------------------------------------------------------------

extern std::string away_line_1, away_line_2; // the owner's lines, 45 characters at most
extern std::array<BoardLine, 12> board;      // 0 header, 1..10 slots, 11 the blank line
extern std::string prompt_text;              // the invitation, 167 characters
extern std::string marquee;                  // the part of the invitation on screen
extern int x_shift, y_shift;                 // offset of the away box from its home place
extern int colour_step;                      // 1..3
extern uint8_t box_colour;                   // 1 blue, 4 red, 5 magenta
extern bool quit_flag;

// ---- Operations ------------------------------------------------------------------------------

// One-line input at (column, row) over an underscore field: printable codes 32..127 are
// written in the console colour and kept, Backspace takes one back (writing '_'), other codes
// are ignored (an extended key therefore adds the character of its scan code). Ends on Enter
// or when maximum characters are in. Returns the text (57 characters at most).
std::string read_field(int column, int row, int maximum);

// 200 Hz for 20 ms, silence 55 ms, 400 Hz for 40 ms, silence 20 ms.
void beep();
// Empties the BIOS type-ahead buffer (tail := head).
void clear_key_buffer();

// Sets the board to its header and blank lines, colour step 1, quit flag cleared.
void reset_state();
// The owner's screen: reads the two away lines and builds the invitation.
void owner_entry();
// One showing of the away box at the current shift and colour, with one pass of the
// invitation (which may open the board or the notice, or set quit_flag on Esc).
void away_pass();
// The invitation and its key handling; advances the colour at the end of a whole pass.
void scroll_prompt();
// The board with one line of input (into the first free slot, or dropped when none is free).
void show_board();
// The board-full notice; waits for one key.
void show_full_notice();
// Draws the next place of the box: two draws of the shared random sequence.
void choose_next_place();

// The whole program after platform start; returns the exit code.
int notavo_run();

} // namespace notavo
