// The terminal's pieces that the file transfers use too.
#pragma once
#include <string>

namespace ostrel {

// Light grey on black.
void set_normal_colours();

// One-line input at (column, row), screen positions, at most max_length characters; yellow on
// blue, which stays set. Ends on Enter or when max_length characters have been typed.
std::string read_line_at(int column, int row, int max_length);

} // namespace ostrel
