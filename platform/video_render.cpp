// Placeholder until the picture renderer lands: colours only.
#include "platform/video.h"

namespace pc {
namespace {
// Supplies the text colours from a fixed table of RGB values, ordered by colour number.
constexpr Rgb text_rgb[16] = {{0, 0, 0},       {0, 0, 0xAA},    {0, 0xAA, 0},    {0, 0xAA, 0xAA},
                              {0xAA, 0, 0},    {0xAA, 0, 0xAA}, {0xAA, 0x55, 0}, {0xAA, 0xAA, 0xAA},
                              {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55},
                              {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF},
                              {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
}
// The mask keeps every index inside the table: 0x1E reads entry 14, the yellow {0xFF, 0xFF, 0x55}.
Rgb text_colour(uint8_t index) { return text_rgb[index & 15]; }
Rgb cga_colour(uint8_t) { return {0, 0, 0}; }
Picture render_picture() { return {}; }
} // namespace pc
