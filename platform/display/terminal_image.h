// Graphics modes as pictures in the user's terminal: the frame the terminal back end hands to an
// image format (sixel, kitty graphics), and the terminal's answers about what it can show.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/video.h"

namespace pc {

// The current graphics mode as rows of palette indices and the colours of the indices.
struct IndexedFrame {
    int width_px = 0, height_px = 0;
    std::array<Rgb, 256> palette{};
    std::vector<uint8_t> pixels; // width_px * height_px indices, row by row
    bool operator==(const IndexedFrame& o) const;
};
IndexedFrame capture_indexed_frame();

// An image format of terminals.
struct TerminalImage {
    virtual ~TerminalImage() = default;
    // Appends to out what draws frame with every pixel a block of scale x scale, its top left
    // corner at the cursor, the cursor not moved by more than the picture's height.
    virtual void encode(const IndexedFrame& frame, int scale, std::string& out) = 0;
    // What takes the picture away again where the terminal keeps pictures above its text.
    virtual std::string remove() const { return {}; }
};
std::unique_ptr<TerminalImage> make_sixel_image();
std::unique_ptr<TerminalImage> make_kitty_image();

// What the terminal on standard input and output answered (asked once; later calls return the
// first answer): whether it shows sixel pictures (DA1 attribute 4), kitty graphics (an answer to
// the graphics query) and its size in pixels (CSI 14 t; 0 when it did not say). Asked only when
// both are a terminal, with the DA1 query last so that a terminal that ignores the others still
// ends the wait; a terminal that answers nothing is given 200 ms.
struct TerminalAnswers {
    bool sixel = false, kitty = false;
    int width_px = 0, height_px = 0;
};
const TerminalAnswers& terminal_answers();

// The whole multiple of a w x h picture that fits a terminal of width_px x height_px pixels and
// rows text rows, leaving its bottom row free (a picture that reached it would scroll the
// terminal); 1 when the terminal's pixel size is not known.
int terminal_image_scale(int w, int h, int width_px, int height_px, int rows);

} // namespace pc
