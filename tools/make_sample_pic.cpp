// make_sample_pic: draws the suite's sample OPEN.PIC, a night landscape in CGA palette 1
// (0 black, 1 cyan, 2 magenta, 3 light grey), and writes it as a 16384-byte screen image.
//   make_sample_pic OUT.PIC
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/font.h"
#include "platform/start.h"
#include "platform/video_render.h"
#include "tools/cga_convert.h"

namespace {

constexpr int w = pc::cga_width_px, h = pc::cga_height_px;
enum : uint8_t { black = 0, cyan = 1, magenta = 2, grey = 3 };

struct Canvas {
    std::vector<uint8_t> image = std::vector<uint8_t>(pc::cga_image_bytes, 0);
    void set(int x, int y, uint8_t v) {
        if (x < 0 || x >= w || y < 0 || y >= h) return;
        uint8_t& b = image[pc::cga_pixel_offset(x, y)];
        int s = pc::cga_pixel_shift(x);
        b = uint8_t((b & ~(3 << s)) | v << s);
    }
    void disc(int cx, int cy, int r, uint8_t v) {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r) set(cx + x, cy + y, v);
    }
    // Text in the console font, each font pixel drawn as scale x scale.
    void text(const pc::TextFont& font, int x0, int y0, const char* s, int scale, uint8_t v) {
        for (int i = 0; s[i]; ++i)
            for (int y = 0; y < pc::font_height_px; ++y)
                for (int x = 0; x < pc::font_width_px; ++x)
                    if (font.glyph(uint8_t(s[i]))[y] >> (7 - x) & 1)
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                set(x0 + (i * pc::font_width_px + x) * scale + dx,
                                    y0 + y * scale + dy, v);
    }
};

void draw(Canvas& c, const pc::TextFont* font) {
    // Stars from a fixed linear congruential sequence, so every build draws the same sky.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return int(state >> 16 & 0x7FFF);
    };
    for (int i = 0; i < 140; ++i) {
        int x = next() % w, y = next() % 130;
        c.set(x, y, next() % 4 == 0 ? cyan : grey);
    }
    // Crescent moon: a grey disc with a black one across it.
    c.disc(262, 42, 20, grey);
    c.disc(272, 36, 17, black);
    // Two mountain ranges, the far one magenta, the near one cyan with grey snow on top.
    for (int x = 0; x < w; ++x) {
        double t = x / double(w);
        int far = int(108 + 22 * std::sin(t * 9.0 + 0.7) + 9 * std::sin(t * 23.0));
        int near = int(140 + 14 * std::sin(t * 6.0 + 2.1) + 6 * std::sin(t * 31.0 + 1.0));
        for (int y = far; y < h; ++y)
            c.set(x, y, magenta);
        for (int y = near; y < h; ++y)
            c.set(x, y, y < near + 3 && near < 136 ? grey : cyan);
    }
    // A lake at the bottom: black with cyan ripples and the moon's grey reflection.
    for (int y = 168; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = black;
            if ((x + (y * 7) % 13) % 11 == 0) v = cyan;
            if (x > 246 && x < 278 && (y % 3 == 0) && ((x + y) % 4 != 0)) v = grey;
            c.set(x, y, v);
        }
    if (font) {
        c.text(*font, 18, 14, "OPEN.PIC", 2, magenta);
        c.text(*font, 16, 12, "OPEN.PIC", 2, grey);
        c.text(*font, 18, 50, "press any key", 1, cyan);
    }
    // A cyan frame around the picture.
    for (int x = 0; x < w; ++x)
        c.set(x, 0, cyan), c.set(x, h - 1, cyan);
    for (int y = 0; y < h; ++y)
        c.set(0, y, cyan), c.set(w - 1, y, cyan);
}

} // namespace

int main(int argc, char** argv) {
    pc::answer_command_line(
        argc, argv,
        {"make_sample_pic", "OUT.PIC",
         "Draws the suite's sample CGA picture (a night landscape with the title)\n"
         "into the 16384-byte screen image OUT.PIC.\n"});
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_pic OUT.PIC\n");
        return 2;
    }
    pc::TextFont font;
    std::string error;
    bool have_font = pc::font_load(pc::default_font_path, &font, &error);
    if (!have_font)
        std::fprintf(stderr, "make_sample_pic: %s; drawing without the title\n", error.c_str());
    Canvas canvas;
    draw(canvas, have_font ? &font : nullptr);
    if (!cgatools::image_write(argv[1], canvas.image, &error)) {
        std::fprintf(stderr, "make_sample_pic: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
