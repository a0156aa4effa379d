// ostrel's screen pieces that its terminal and its file transfers both use.
#pragma once
#include <cstdint>
#include <string>

namespace ostrel {

// Colour numbers used by the screens.
namespace colour {
constexpr uint8_t black = 0, blue = 1, cyan = 3, light_grey = 7, yellow = 14, white = 15;
}

// Light grey on black.
void set_normal_colours();

// One-line input at (column, row), screen positions, at most max_length characters; yellow on
// blue, which stays set. Ends on Enter or when max_length characters have been typed.
std::string read_line_at(int column, int row, int max_length);

} // namespace ostrel
