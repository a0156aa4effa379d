// Pure rendering helpers behind render_picture (video.h), for tools and back ends that need a
// picture of something other than the live video state.
//
// CGA colours: pixel value 0 is the background/border colour (one of the 16 text colours);
// values 1..3 come from the selected palette:
//   palette 0: green 0x00AA00, red 0xAA0000, brown 0xAA5500
//              (high intensity: 0x55FF55, 0xFF5555, 0xFFFF55)
//   palette 1: cyan 0x00AAAA, magenta 0xAA00AA, light grey 0xAAAAAA
//              (high intensity: 0x55FFFF, 0xFF55FF, 0xFFFFFF)
// High intensity is bit 4 of the background value (INT 10h AH=0Bh BH=0 BL).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/video.h"

namespace pc {

constexpr int cga_width_px = 320;
constexpr int cga_height_px = 200;
constexpr size_t cga_image_bytes = 16384;  // one CGA screen image (OPEN.PIC, walkshow pictures)
constexpr size_t cga_bank_offset = 0x2000; // odd lines start here
constexpr int cga_bytes_per_line = 80;

// The colour of a mode-4 pixel value (0..3) for a palette id (0 or 1) and background value.
Rgb cga_palette_colour(uint8_t palette_id, uint8_t background, uint8_t pixel_value);

// Offset in a CGA screen image of the byte holding pixel (x, y), and the pixel's bit shift.
constexpr size_t cga_pixel_offset(int x, int y) {
    return size_t(y % 2) * cga_bank_offset + size_t(y / 2) * cga_bytes_per_line + size_t(x / 4);
}
constexpr int cga_pixel_shift(int x) {
    return 6 - 2 * (x % 4);
}
inline uint8_t cga_pixel(const uint8_t* image, int x, int y) {
    return uint8_t(image[cga_pixel_offset(x, y)] >> cga_pixel_shift(x) & 3);
}

// A 320 x 200 picture of a 16384-byte CGA screen image shown with the given palette state.
Picture render_cga_image(const uint8_t* image, uint8_t palette_id, uint8_t background);

// A 640 x 400 picture of 80 x 25 text cells (character, attribute pairs as in video memory),
// with the 8 x 16 font (font.h); no cursor. Attribute bit 7 gives a bright background.
Picture render_text_cells(const uint8_t* cells);

// The current mode as rows of palette indices, for back ends that show only the rows that
// changed: its size, the shape of its pixels on a 4:3 monitor and the colours of its indices
// (text: 640 x 400 in the 16 text colours; mode 4: 320 x 200 in 0..3; mode 6: 640 x 200 in 0
// and 1; indexed modes: the frame and its palette).
struct IndexedScreen {
    int width_px = 0, height_px = 0;
    double pixel_aspect = 1.0;      // width / height of one pixel
    std::array<Rgb, 256> palette{}; // unused indices are black
};
IndexedScreen indexed_screen();

// Row y (0 <= y < height_px) of the current mode as width_px palette indices: either written to
// out (at least width_px bytes) or, for an indexed frame, read straight from it. No cursor.
const uint8_t* indexed_screen_row(int y, uint8_t* out);

} // namespace pc
