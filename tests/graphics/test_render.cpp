// The picture renderer: CGA colours, the mode-4 layout, text through the console font.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/font.h"
#include "platform/video.h"
#include "platform/video_render.h"

namespace {

uint32_t rgb(pc::Rgb c) {
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

struct PaletteCase {
    uint8_t palette_id, background;
    uint32_t colours[4];
};

TEST(CgaColours, PalettesAndIntensity) {
    const PaletteCase cases[] = {
        {1, 0x00, {0x000000, 0x00AAAA, 0xAA00AA, 0xAAAAAA}},
        {0, 0x00, {0x000000, 0x00AA00, 0xAA0000, 0xAA5500}},
        {1, 0x10, {0x000000, 0x55FFFF, 0xFF55FF, 0xFFFFFF}},
        {0, 0x10, {0x000000, 0x55FF55, 0xFF5555, 0xFFFF55}},
        {1, 0x01, {0x0000AA, 0x00AAAA, 0xAA00AA, 0xAAAAAA}}, // background blue
        {0, 0x1E, {0xFFFF55, 0x55FF55, 0xFF5555, 0xFFFF55}}, // yellow background, bright
    };
    for (const auto& c : cases)
        for (uint8_t v = 0; v < 4; ++v)
            EXPECT_EQ(rgb(pc::cga_palette_colour(c.palette_id, c.background, v)), c.colours[v])
                << "palette " << int(c.palette_id) << " bg " << int(c.background) << " value "
                << int(v);
}

TEST(CgaColours, LiveStateFollowsTheRegisters) {
    pc::bios_set_video_mode(4);
    pc::bios_set_cga_palette(0);
    pc::bios_set_background(0);
    EXPECT_EQ(rgb(pc::cga_colour(1)), 0x00AA00u);
    pc::bios_set_cga_palette(1);
    EXPECT_EQ(rgb(pc::cga_colour(3)), 0xAAAAAAu);
    pc::bios_set_background(0x10);
    EXPECT_EQ(rgb(pc::cga_colour(3)), 0xFFFFFFu);
    pc::bios_set_video_mode(3);
}

TEST(TextColours, SixteenCgaValues) {
    const uint32_t want[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (uint8_t i = 0; i < 16; ++i)
        EXPECT_EQ(rgb(pc::text_colour(i)), want[i]) << int(i);
}

// Every pixel (x, y) gets value (x + 3 * y) % 4 and the hidden gaps hold other bytes.
TEST(CgaLayout, InterleavedBanksAndPixelOrder) {
    std::vector<uint8_t> image(pc::cga_image_bytes, 0);
    for (size_t i = 8000; i < 8192; ++i)
        image[i] = 0x5A;
    for (size_t i = 16192; i < 16384; ++i)
        image[i] = 0xA5;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            size_t off = size_t(y % 2) * 8192 + size_t(y / 2) * 80 + size_t(x / 4);
            image[off] = uint8_t(image[off] | ((x + 3 * y) % 4) << (6 - 2 * (x % 4)));
        }
    pc::Picture p = pc::render_cga_image(image.data(), 1, 0);
    ASSERT_EQ(p.width_px, 320);
    ASSERT_EQ(p.height_px, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t v = uint8_t((x + 3 * y) % 4);
            ASSERT_EQ(rgb(p.pixels[size_t(y) * 320 + size_t(x)]),
                      rgb(pc::cga_palette_colour(1, 0, v)))
                << x << "," << y;
        }
}

TEST(IndexedModes, PaletteLookup) {
    pc::set_indexed_mode(0x12, 640, 480, 1.0);
    pc::GraphicsFrame& f = pc::graphics_frame();
    f.pixels[0] = 15;
    f.pixels[639] = 4;
    f.pixels[size_t(479) * 640] = 1;
    pc::Picture p = pc::render_picture();
    ASSERT_EQ(p.width_px, 640);
    ASSERT_EQ(p.height_px, 480);
    EXPECT_EQ(rgb(p.pixels[0]), 0xFFFFFFu);
    EXPECT_EQ(rgb(p.pixels[639]), 0xAA0000u);
    EXPECT_EQ(rgb(p.pixels[size_t(479) * 640]), 0x0000AAu);
    EXPECT_EQ(rgb(p.pixels[1]), 0u);
    EXPECT_EQ(rgb(pc::cga_colour(14)), 0xFFFF55u);
    pc::bios_set_video_mode(3);
}

// The glyph rows of a character as the font arranges it.
const uint8_t* glyph(uint8_t ch) {
    const pc::TextFont* f = pc::text_font();
    return f ? f->glyph(ch) : nullptr;
}

int set_bits(uint8_t b) {
    return __builtin_popcount(b);
}
// Runs of set bits in a glyph row (a line drawn two pixels wide is still one run).
int bit_runs(uint8_t b) {
    int runs = 0;
    for (int x = 0; x < 8; ++x)
        if ((b >> (7 - x) & 1) && (x == 0 || !(b >> (8 - x) & 1))) ++runs;
    return runs;
}

TEST(TextFont, BoxCharactersOfCodePage437) {
    ASSERT_NE(pc::text_font(), nullptr) << pc::font_error();
    // Horizontal lines: full rows only, in one band for single and two bands for double.
    for (auto [ch, bands] : {std::pair{uint8_t(0xC4), 1}, std::pair{uint8_t(0xCD), 2}}) {
        int runs = 0;
        for (int y = 0; y < 16; ++y) {
            uint8_t b = glyph(ch)[y];
            EXPECT_TRUE(b == 0 || b == 0xFF) << "char " << int(ch) << " row " << y;
            if (b == 0xFF && (y == 0 || glyph(ch)[y - 1] != 0xFF)) ++runs;
        }
        EXPECT_EQ(runs, bands) << int(ch);
    }
    // Vertical lines: the same bits in all 16 rows, one band for single and two for double.
    for (auto [ch, bands] : {std::pair{uint8_t(0xB3), 1}, std::pair{uint8_t(0xBA), 2}}) {
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(glyph(ch)[y], glyph(ch)[0]) << int(ch);
        EXPECT_EQ(bit_runs(glyph(ch)[0]), bands) << int(ch);
    }
    // Full block, and the top-left double corner: its rows above the lines are empty.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(glyph(0xDB)[y], 0xFF);
    EXPECT_EQ(glyph(0xC9)[0], 0);
    EXPECT_EQ(glyph(0xC9)[15], glyph(0xBA)[15]);
    // Blanks, and a letter that is not blank.
    for (uint8_t ch : {uint8_t(0), uint8_t(32), uint8_t(255)})
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(glyph(ch)[y], 0) << int(ch);
    int ink = 0;
    for (int y = 0; y < 16; ++y)
        ink += set_bits(glyph('A')[y]);
    EXPECT_GT(ink, 10);
    // Symbols of the control range are glyphs, not blanks (1 = smiling face, 16 = pointer).
    for (uint8_t ch : {uint8_t(1), uint8_t(16), uint8_t(0x7F)}) {
        int n = 0;
        for (int y = 0; y < 16; ++y)
            n += set_bits(glyph(ch)[y]);
        EXPECT_GT(n, 4) << int(ch);
    }
}

TEST(TextRender, CellsColoursAndFont) {
    ASSERT_NE(pc::text_font(), nullptr) << pc::font_error();
    std::vector<uint8_t> cells(4000);
    for (size_t i = 0; i < 2000; ++i)
        cells[i * 2] = ' ', cells[i * 2 + 1] = 0x07;
    cells[0] = 0xDB, cells[1] = 0x1E;               // yellow full block on blue at (0, 0)
    cells[2 * 81] = 0xC4, cells[2 * 81 + 1] = 0xF0; // black line on bright white at (1, 1)
    pc::Picture p = pc::render_text_cells(cells.data());
    ASSERT_EQ(p.width_px, 640);
    ASSERT_EQ(p.height_px, 400);
    auto at = [&](int x, int y) { return rgb(p.pixels[size_t(y) * 640 + size_t(x)]); };
    EXPECT_EQ(at(0, 0), 0xFFFF55u);
    EXPECT_EQ(at(7, 15), 0xFFFF55u);
    EXPECT_EQ(at(8, 0), 0u); // blank cell, black background
    int line_row = -1;
    for (int y = 0; y < 16; ++y)
        if (glyph(0xC4)[y]) line_row = y;
    ASSERT_GE(line_row, 0);
    for (int x = 8; x < 16; ++x) {
        EXPECT_EQ(at(x, 16 + line_row), 0u);
        EXPECT_EQ(at(x, 16 + (line_row + 3) % 16), 0xFFFFFFu);
    }
}

TEST(TextFont, LoadErrorsAreReported) {
    pc::TextFont f;
    std::string error;
    EXPECT_FALSE(pc::font_load("/nonexistent/font.psf.gz", &f, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

} // namespace
