// The picture of the emulated monitor: text cells through the 8 x 16 font, CGA memory through
// the palette registers, indexed frames through their palette.
//
// Every mode is first a grid of palette indices, one row at a time (indexed_screen_row): the
// window draws only the rows that changed, straight from them; pictures (snapshots) are the same
// rows through the palette.
#include "platform/video_render.h"

#include <algorithm>
#include <cstring>

#include "platform/font.h"

namespace pc {
namespace {

constexpr Rgb text_rgb[16] = {
    {0, 0, 0},          {0, 0, 0xAA},       {0, 0xAA, 0},       {0, 0xAA, 0xAA},
    {0xAA, 0, 0},       {0xAA, 0, 0xAA},    {0xAA, 0x55, 0},    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

// Text colour numbers of pixel values 1..3: [mode 5 ? 2 : palette][intensity][value - 1].
constexpr uint8_t cga_palettes[3][2][3] = {
    {{2, 4, 6}, {10, 12, 14}}, // palette 0: green, red, brown / yellow
    {{3, 5, 7}, {11, 13, 15}}, // palette 1: cyan, magenta, light grey / white
    {{3, 4, 7}, {11, 12, 15}}, // mode 5: cyan, red, light grey
};

// A 4:3 monitor shows 640 x 400 text and 320 x 200 graphics with pixels 5/6 as wide as high,
// and the 640 x 200 of mode 6 with pixels half that.
constexpr double text_pixel_aspect = 4.0 / 3.0 * 400 / 640;
constexpr double mode6_pixel_aspect = 4.0 / 3.0 * 200 / 640;

// The colour of a mode-4 pixel value; mode 5 has its own fixed palette.
Rgb cga_value_colour(uint8_t palette_id, uint8_t background, bool mode5, uint8_t value) {
    value &= 3;
    if (value == 0) return text_rgb[background & 15];
    return text_rgb[cga_palettes[mode5 ? 2 : palette_id & 1][background >> 4 & 1][value - 1]];
}

// Row y of a CGA screen image in mode 4/5: 320 indices 0..3.
void cga_row(const uint8_t* mem, int y, uint8_t* out) {
    const uint8_t* row = mem + cga_pixel_offset(0, y);
    for (int bx = 0; bx < cga_bytes_per_line; ++bx) {
        uint8_t b = row[bx];
        out[bx * 4 + 0] = b >> 6 & 3;
        out[bx * 4 + 1] = b >> 4 & 3;
        out[bx * 4 + 2] = b >> 2 & 3;
        out[bx * 4 + 3] = b & 3;
    }
}

// Row y in mode 6: 640 indices 0 (black) and 1 (the foreground).
void mode6_row(const uint8_t* mem, int y, uint8_t* out) {
    const uint8_t* row = mem + size_t(y % 2) * cga_bank_offset + size_t(y / 2) * 80;
    for (int x = 0; x < 640; ++x)
        out[x] = row[x / 8] >> (7 - x % 8) & 1;
}

// Pixel row y (0..399) of 80 x 25 text cells: 640 text colour numbers.
void text_row(const uint8_t* cells, int y, uint8_t* out) {
    const TextFont* font = text_font();
    int r = y / font_height_px, line = y % font_height_px;
    for (int c = 0; c < text_columns; ++c) {
        uint8_t ch = cells[(r * text_columns + c) * 2];
        uint8_t attr = cells[(r * text_columns + c) * 2 + 1];
        uint8_t fg = attr & 15, bg = attr >> 4 & 15;
        // Without a font a character shows as a solid block, so the layout stays visible.
        uint8_t bits =
            font ? font->glyph(ch)[line] : (ch == ' ' || ch == 0 || ch == 255 ? 0 : 0x7E);
        for (int x = 0; x < font_width_px; ++x)
            out[c * font_width_px + x] = (bits >> (7 - x) & 1) ? fg : bg;
    }
}

// A picture of rows of indices through their palette.
template <typename Row>
Picture picture_of(int w, int h, const std::array<Rgb, 256>& palette, Row row) {
    Picture p;
    p.width_px = w;
    p.height_px = h;
    p.pixels.resize(size_t(w) * size_t(h));
    std::vector<uint8_t> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = row(y, line.data());
        Rgb* out = &p.pixels[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x)
            out[x] = palette[in[x]];
    }
    return p;
}

std::array<Rgb, 256> text_palette() {
    std::array<Rgb, 256> p{};
    std::copy(std::begin(text_rgb), std::end(text_rgb), p.begin());
    return p;
}

} // namespace

Rgb text_colour(uint8_t index) {
    return text_rgb[index & 15];
}

Rgb cga_palette_colour(uint8_t palette_id, uint8_t background, uint8_t pixel_value) {
    return cga_value_colour(palette_id, background, false, pixel_value);
}

Rgb cga_colour(uint8_t pixel_value) {
    switch (video_kind()) {
    case VideoKind::indexed:
        return graphics_frame().palette[pixel_value];
    case VideoKind::cga4:
        if (bios_video_mode() == 6) {
            uint8_t bg = cga_background() & 15;
            return (pixel_value & 1) ? text_rgb[bg ? bg : 15] : text_rgb[0];
        }
        return cga_value_colour(cga_palette_id(), cga_background(), bios_video_mode() == 5,
                                pixel_value);
    case VideoKind::text:
        break;
    }
    return text_rgb[pixel_value & 15];
}

IndexedScreen indexed_screen() {
    IndexedScreen s;
    switch (video_kind()) {
    case VideoKind::cga4:
        s.palette[0] = cga_colour(0);
        s.palette[1] = cga_colour(1);
        if (bios_video_mode() == 6) {
            s.width_px = 640;
            s.height_px = cga_height_px;
            s.pixel_aspect = mode6_pixel_aspect;
        } else {
            s.palette[2] = cga_colour(2);
            s.palette[3] = cga_colour(3);
            s.width_px = cga_width_px;
            s.height_px = cga_height_px;
            s.pixel_aspect = text_pixel_aspect;
        }
        return s;
    case VideoKind::indexed: {
        const GraphicsFrame& f = graphics_frame();
        s.width_px = f.width_px;
        s.height_px = f.height_px;
        s.pixel_aspect = f.pixel_aspect > 0 ? f.pixel_aspect : 1.0;
        s.palette = f.palette;
        return s;
    }
    case VideoKind::text:
        break;
    }
    s.width_px = text_columns * font_width_px;
    s.height_px = text_rows * font_height_px;
    s.pixel_aspect = text_pixel_aspect;
    s.palette = text_palette();
    return s;
}

const uint8_t* indexed_screen_row(int y, uint8_t* out) {
    switch (video_kind()) {
    case VideoKind::cga4:
        if (bios_video_mode() == 6)
            mode6_row(video_memory(), y, out);
        else
            cga_row(video_memory(), y, out);
        return out;
    case VideoKind::indexed: {
        const GraphicsFrame& f = graphics_frame();
        size_t w = size_t(f.width_px), at = size_t(y) * w;
        if (at + w <= f.pixels.size()) return f.pixels.data() + at;
        // A frame shorter than its size shows colour 0 where it has no pixels.
        std::memset(out, 0, w);
        if (at < f.pixels.size()) std::memcpy(out, f.pixels.data() + at, f.pixels.size() - at);
        return out;
    }
    case VideoKind::text:
        break;
    }
    text_row(video_memory(), y, out);
    return out;
}

Picture render_cga_image(const uint8_t* image, uint8_t palette_id, uint8_t background) {
    std::array<Rgb, 256> palette{};
    for (uint8_t v = 0; v < 4; ++v)
        palette[v] = cga_palette_colour(palette_id, background, v);
    return picture_of(cga_width_px, cga_height_px, palette, [image](int y, uint8_t* line) {
        cga_row(image, y, line);
        return static_cast<const uint8_t*>(line);
    });
}

Picture render_text_cells(const uint8_t* cells) {
    return picture_of(text_columns * font_width_px, text_rows * font_height_px, text_palette(),
                      [cells](int y, uint8_t* line) {
                          text_row(cells, y, line);
                          return static_cast<const uint8_t*>(line);
                      });
}

Picture render_picture() {
    IndexedScreen s = indexed_screen();
    return picture_of(s.width_px, s.height_px, s.palette, indexed_screen_row);
}

} // namespace pc
