// The picture of the emulated monitor: text cells through the 8 x 16 font, CGA memory through
// the palette registers, indexed frames through their palette.
#include "platform/video_render.h"

#include <algorithm>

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

Picture blank_picture(int w, int h) {
    Picture p;
    p.width_px = w;
    p.height_px = h;
    p.pixels.assign(size_t(w) * size_t(h), Rgb{0, 0, 0});
    return p;
}

// Mode 6: 640 x 200, one bit per pixel in the same interleaved banks; the colour register
// gives the foreground (white when it is 0, as the BIOS leaves it).
Picture render_mode6(const uint8_t* mem, uint8_t background) {
    Picture p = blank_picture(640, 200);
    Rgb fg = (background & 15) ? text_rgb[background & 15] : text_rgb[15];
    for (int y = 0; y < 200; ++y) {
        const uint8_t* row = mem + size_t(y % 2) * cga_bank_offset + size_t(y / 2) * 80;
        Rgb* out = &p.pixels[size_t(y) * 640];
        for (int x = 0; x < 640; ++x)
            if (row[x / 8] >> (7 - x % 8) & 1) out[x] = fg;
    }
    return p;
}

Picture render_cga(const uint8_t* mem, uint8_t palette_id, uint8_t background, bool mode5) {
    Rgb colours[4];
    for (uint8_t v = 0; v < 4; ++v)
        colours[v] = mode5 && v ? text_rgb[cga_palettes[2][background >> 4 & 1][v - 1]]
                                : cga_palette_colour(palette_id, background, v);
    Picture p = blank_picture(cga_width_px, cga_height_px);
    for (int y = 0; y < cga_height_px; ++y) {
        const uint8_t* row = mem + cga_pixel_offset(0, y);
        Rgb* out = &p.pixels[size_t(y) * cga_width_px];
        for (int bx = 0; bx < cga_bytes_per_line; ++bx) {
            uint8_t b = row[bx];
            out[bx * 4 + 0] = colours[b >> 6 & 3];
            out[bx * 4 + 1] = colours[b >> 4 & 3];
            out[bx * 4 + 2] = colours[b >> 2 & 3];
            out[bx * 4 + 3] = colours[b & 3];
        }
    }
    return p;
}

// Built straight from the palette, without clearing first: at 60 pictures a second of up to
// 1024 x 768 the extra pass over the picture costs as much as the conversion itself.
Picture render_indexed(const GraphicsFrame& f) {
    Picture p;
    p.width_px = f.width_px;
    p.height_px = f.height_px;
    size_t total = size_t(f.width_px) * size_t(f.height_px);
    size_t n = std::min(total, f.pixels.size());
    p.pixels.reserve(total);
    for (size_t i = 0; i < n; ++i)
        p.pixels.push_back(f.palette[f.pixels[i]]);
    p.pixels.resize(total, Rgb{0, 0, 0});
    return p;
}

} // namespace

Rgb text_colour(uint8_t index) {
    return text_rgb[index & 15];
}

Rgb cga_palette_colour(uint8_t palette_id, uint8_t background, uint8_t pixel_value) {
    pixel_value &= 3;
    if (pixel_value == 0) return text_rgb[background & 15];
    return text_rgb[cga_palettes[palette_id & 1][background >> 4 & 1][pixel_value - 1]];
}

Rgb cga_colour(uint8_t pixel_value) {
    switch (video_kind()) {
    case VideoKind::indexed:
        return graphics_frame().palette[pixel_value];
    case VideoKind::cga4:
        if (bios_video_mode() == 5 && (pixel_value & 3))
            return text_rgb[cga_palettes[2][cga_background() >> 4 & 1][(pixel_value & 3) - 1]];
        if (bios_video_mode() == 6) {
            uint8_t bg = cga_background() & 15;
            return (pixel_value & 1) ? text_rgb[bg ? bg : 15] : text_rgb[0];
        }
        return cga_palette_colour(cga_palette_id(), cga_background(), pixel_value);
    case VideoKind::text:
        break;
    }
    return text_rgb[pixel_value & 15];
}

Picture render_cga_image(const uint8_t* image, uint8_t palette_id, uint8_t background) {
    return render_cga(image, palette_id, background, false);
}

Picture render_text_cells(const uint8_t* cells) {
    const int w = text_columns * font_width_px, h = text_rows * font_height_px;
    Picture p = blank_picture(w, h);
    const TextFont* font = text_font();
    for (int r = 0; r < text_rows; ++r) {
        for (int c = 0; c < text_columns; ++c) {
            uint8_t ch = cells[(r * text_columns + c) * 2];
            uint8_t attr = cells[(r * text_columns + c) * 2 + 1];
            Rgb fg = text_rgb[attr & 15], bg = text_rgb[attr >> 4 & 15];
            for (int y = 0; y < font_height_px; ++y) {
                // Without a font a character shows as a solid block, so the layout stays visible.
                uint8_t bits =
                    font ? font->glyph(ch)[y] : (ch == ' ' || ch == 0 || ch == 255 ? 0 : 0x7E);
                Rgb* out = &p.pixels[size_t(r * font_height_px + y) * size_t(w) +
                                     size_t(c * font_width_px)];
                for (int x = 0; x < font_width_px; ++x)
                    out[x] = (bits >> (7 - x) & 1) ? fg : bg;
            }
        }
    }
    return p;
}

Picture render_picture() {
    const uint8_t* mem = video_memory();
    switch (video_kind()) {
    case VideoKind::cga4:
        if (bios_video_mode() == 6) return render_mode6(mem, cga_background());
        return render_cga(mem, cga_palette_id(), cga_background(), bios_video_mode() == 5);
    case VideoKind::indexed:
        return render_indexed(graphics_frame());
    case VideoKind::text:
        break;
    }
    return render_text_cells(mem);
}

} // namespace pc
