// The BGI graphics kernel: the graphics state, mode changes and the drawing primitives, each
// charging its period-machine time (period.h).
#include <algorithm>
#include <cstdlib>

#include "platform/bgi.h"
#include "platform/bgi/drivers.h"
#include "platform/font.h"
#include "platform/period.h"
#include "platform/video.h"

namespace pc {
namespace {

using namespace bgi;

constexpr uint16_t y_aspect = 10000;
constexpr int font_px = graphics_font_height_px;

// Bit patterns of the line styles (bit 15 is the first pixel).
constexpr uint16_t line_patterns[4] = {0xFFFF, 0xCCCC, 0xFC78, 0xF8F8};

// Fill patterns 0..11: eight rows, bit 7 = leftmost pixel; a row is chosen by the screen row
// modulo 8 and a bit by the screen column modulo 8, so neighbouring bars line up.
constexpr uint8_t fill_patterns[12][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},                         // empty (background)
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, // solid
    {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0},             // ---
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // light ///
    {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x81}, // ///
    {0xC0, 0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x81}, // \\\ (backslashes)
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // light backslashes
    {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88}, // hatch
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // cross hatch
    {0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33}, // interleave
    {0x80, 0x00, 0x08, 0x00, 0x80, 0x00, 0x08, 0x00}, // wide dots
    {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00}, // close dots
};

struct State {
    bool active = false;
    const ModeInfo* mode = nullptr;
    uint8_t colour_mask = 0;
    int16_t result = gr_ok;
    bool crt_saved = false;
    uint8_t crt_mode = 3;
    uint16_t x_aspect = y_aspect;
    // Viewport (screen coordinates, inclusive) and clipping.
    int vx1 = 0, vy1 = 0, vx2 = 0, vy2 = 0;
    bool clip = true;
    uint8_t colour = 0;
    int16_t line_style = solid_ln;
    uint16_t line_pattern = 0xFFFF;
    int16_t thickness = norm_width;
    int16_t fill_pattern = solid_fill;
    uint8_t fill_colour = 0;
    int16_t font = default_font, direction = horiz_dir, size = 1;
    int16_t justify_h = left_text, justify_v = top_text;
} g;

// Pixels written by the call in progress, for its charge.
uint64_t pixels_written = 0;

void fail(int16_t code) {
    g.result = code;
}

// The rectangle drawing may touch: the viewport with clipping on, else the screen.
struct Clip {
    int x1, y1, x2, y2;
    bool inside(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};
Clip clip_rect() {
    if (g.clip) return {g.vx1, g.vy1, g.vx2, g.vy2};
    return {0, 0, g.mode->width_px - 1, g.mode->height_px - 1};
}

// One pixel in screen coordinates, if it lies inside clip.
void plot(const Clip& c, int x, int y, uint8_t colour) {
    if (!c.inside(x, y)) return;
    GraphicsFrame& f = graphics_frame();
    f.pixels[size_t(y) * size_t(f.width_px) + size_t(x)] = colour;
    f.rows_written[size_t(y)] = 1;
    ++pixels_written;
}

// Start and end of a drawing call: nothing without graphics; the charge and the change mark.
bool begin_draw() {
    if (!g.active) {
        fail(gr_no_init_graph);
        return false;
    }
    pixels_written = 0;
    return true;
}
void end_draw(uint64_t pixel_ns = period::bgi_pixel_ns) {
    if (pixels_written) video_touched();
    period_spend_ns(period::bgi_call_ns + pixels_written * pixel_ns);
}

void set_defaults() {
    g.vx1 = g.vy1 = 0;
    g.vx2 = g.mode->width_px - 1;
    g.vy2 = g.mode->height_px - 1;
    g.clip = true;
    g.colour = g.colour_mask;
    g.line_style = solid_ln;
    g.line_pattern = line_patterns[0];
    g.thickness = norm_width;
    g.fill_pattern = solid_fill;
    g.fill_colour = g.colour_mask;
    g.font = default_font;
    g.direction = horiz_dir;
    g.size = 1;
    g.justify_h = left_text;
    g.justify_v = top_text;
}

void draw_line(const Clip& c, int x1, int y1, int x2, int y2) {
    // Both ends beyond the same side of the clip (by more than a thick line's extra pixel):
    // nothing of it shows.
    if ((x1 < c.x1 - 1 && x2 < c.x1 - 1) || (x1 > c.x2 + 1 && x2 > c.x2 + 1) ||
        (y1 < c.y1 - 1 && y2 < c.y1 - 1) || (y1 > c.y2 + 1 && y2 > c.y2 + 1))
        return;
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    bool mostly_x = dx >= dy;
    int err = dx - dy;
    unsigned step = 0;
    for (;;) {
        if (g.line_pattern >> (15 - step % 16) & 1) {
            plot(c, x1, y1, g.colour);
            if (g.thickness == thick_width) {
                if (mostly_x) {
                    plot(c, x1, y1 - 1, g.colour);
                    plot(c, x1, y1 + 1, g.colour);
                } else {
                    plot(c, x1 - 1, y1, g.colour);
                    plot(c, x1 + 1, y1, g.colour);
                }
            }
        }
        ++step;
        if (x1 == x2 && y1 == y2) break;
        int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x1 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y1 += sy;
        }
    }
}

// The four points (cx +- x, cy +- y), each once.
void plot4(const Clip& c, int cx, int cy, int x, int y) {
    plot(c, cx + x, cy + y, g.colour);
    if (x) plot(c, cx - x, cy + y, g.colour);
    if (y) plot(c, cx + x, cy - y, g.colour);
    if (x && y) plot(c, cx - x, cy - y, g.colour);
}

// Midpoint ellipse with radii rx, ry (decision values scaled by 4 to stay in integers). The
// decision values grow with the fourth power of the radius: for the largest radius circle takes
// (65536) they need 70 bits, so they are kept in 128.
__extension__ typedef __int128 Decision;

void draw_ellipse(const Clip& c, int cx, int cy, int rx, int ry) {
    // Nothing of an ellipse wholly outside the clip is drawn: skip the walk round it.
    if (cx + std::max(rx, 0) < c.x1 || cx - std::max(rx, 0) > c.x2 || cy + std::max(ry, 0) < c.y1 ||
        cy - std::max(ry, 0) > c.y2)
        return;
    if (rx <= 0 || ry <= 0) {
        for (int x = 0; x <= std::max(rx, 0); ++x)
            plot4(c, cx, cy, x, 0);
        for (int y = 1; y <= std::max(ry, 0) && rx <= 0; ++y)
            plot4(c, cx, cy, 0, y);
        return;
    }
    Decision rx2 = Decision(rx) * rx, ry2 = Decision(ry) * ry;
    Decision x = 0, y = ry, px = 0, py = 2 * rx2 * y;
    Decision p = 4 * ry2 - 4 * rx2 * ry + rx2;
    while (px < py) {
        plot4(c, cx, cy, int(x), int(y));
        ++x;
        px += 2 * ry2;
        if (p < 0) {
            p += 4 * (ry2 + px);
        } else {
            --y;
            py -= 2 * rx2;
            p += 4 * (ry2 + px - py);
        }
    }
    p = ry2 * (2 * x + 1) * (2 * x + 1) + 4 * rx2 * (y - 1) * (y - 1) - 4 * rx2 * ry2;
    while (y >= 0) {
        plot4(c, cx, cy, int(x), int(y));
        --y;
        py -= 2 * rx2;
        if (p > 0) {
            p += 4 * (rx2 - py);
        } else {
            ++x;
            px += 2 * ry2;
            p += 4 * (rx2 - py + px);
        }
    }
}

int y_radius(int radius) {
    return int((int64_t(radius) * g.x_aspect + y_aspect / 2) / y_aspect);
}

// One glyph at screen position (x0, y0) (its top left corner as drawn), magnified by size;
// vertical text is turned a quarter to the left and reads upwards.
void draw_glyph(const Clip& c, int x0, int y0, uint8_t ch) {
    const GraphicsFont* font = graphics_font();
    int s = g.size;
    for (int gy = 0; gy < font_px; ++gy) {
        uint8_t bits = font ? font->glyph(ch)[gy] : (ch == ' ' || ch == 0 || ch == 255 ? 0 : 0x7E);
        for (int gx = 0; gx < font_px; ++gx) {
            if (!(bits >> (7 - gx) & 1)) continue;
            int px = g.direction == horiz_dir ? gx : gy;
            int py = g.direction == horiz_dir ? gy : font_px - 1 - gx;
            for (int my = 0; my < s; ++my)
                for (int mx = 0; mx < s; ++mx)
                    plot(c, x0 + px * s + mx, y0 + py * s + my, g.colour);
        }
    }
}

} // namespace

void detectgraph(int16_t& graph_driver, int16_t& graph_mode) {
    Adapter a{};
    std::string error;
    if (!adapter_from_environment(&a, &error)) a = Adapter{"none", gr_not_detected, 0};
    graph_driver = a.driver;
    graph_mode = a.driver == gr_not_detected ? 0 : a.mode;
    if (a.driver == gr_not_detected) fail(gr_not_detected);
}

void initgraph(int16_t& graph_driver, int16_t& graph_mode, std::string_view driver_path) {
    (void)driver_path; // the drivers are built in
    Adapter a{};
    std::string error;
    if (!adapter_from_environment(&a, &error)) a = Adapter{"none", gr_not_detected, 0};
    if (graph_driver == detect) {
        if (a.driver == gr_not_detected) {
            fail(graph_driver = gr_not_detected);
            return;
        }
        graph_driver = a.driver;
        graph_mode = a.mode;
    }
    if (graph_driver < cga || graph_driver > pc3270) {
        fail(graph_driver = gr_invalid_driver);
        return;
    }
    if (!adapter_runs(a, graph_driver)) {
        fail(graph_driver = gr_not_detected);
        return;
    }
    const ModeInfo* m = mode_info(graph_driver, graph_mode);
    if (!m) {
        fail(graph_driver = gr_invalid_mode);
        return;
    }
    if (!g.active && !g.crt_saved) {
        g.crt_mode = bios_video_mode();
        g.crt_saved = true;
    }
    // Every mode fills a 4:3 monitor: a pixel is (4 / width) / (3 / height) as wide as high.
    double pixel_aspect = 4.0 * m->height_px / (3.0 * m->width_px);
    set_indexed_mode(mode_bios_number(*m), m->width_px, m->height_px, pixel_aspect);
    mode_palette(*m, &graphics_frame().palette);
    video_touched();
    g.active = true;
    g.mode = m;
    g.colour_mask = uint8_t(m->colours - 1);
    g.x_aspect = uint16_t(pixel_aspect * y_aspect + 0.5);
    set_defaults();
    period_spend_ns(period::bgi_call_ns);
}

int16_t graphresult() {
    int16_t r = g.result;
    g.result = gr_ok;
    return r;
}

std::string grapherrormsg(int16_t code) {
    switch (code) {
    case gr_ok:
        return "No error";
    case gr_no_init_graph:
        return "Graphics not started (call initgraph first)";
    case gr_not_detected:
        return "No graphics hardware found";
    case gr_file_not_found:
        return "Driver file not found";
    case gr_invalid_driver:
        return "Unknown graphics driver";
    case gr_no_load_mem:
        return "Not enough memory to load the driver";
    case gr_no_scan_mem:
        return "Not enough memory for a scan fill";
    case gr_no_flood_mem:
        return "Not enough memory for a flood fill";
    case gr_font_not_found:
        return "Font file not found";
    case gr_no_font_mem:
        return "Not enough memory to load the font";
    case gr_invalid_mode:
        return "The driver has no such graphics mode";
    case gr_error:
        return "Graphics error";
    case gr_io_error:
        return "Graphics input/output error";
    case gr_invalid_font:
        return "Invalid font file";
    case gr_invalid_font_num:
        return "Unknown font number";
    case gr_invalid_version:
        return "Driver of the wrong version";
    default:
        return "Graphics error number " + std::to_string(code);
    }
}

void closegraph() {
    if (!g.active) return;
    g.active = false;
    g.mode = nullptr;
    restorecrtmode();
}

void restorecrtmode() {
    if (!g.crt_saved) return;
    g.crt_saved = false;
    g.active = false;
    g.mode = nullptr;
    bios_set_video_mode(g.crt_mode);
}

int16_t getmaxx() {
    return g.active ? int16_t(g.mode->width_px - 1) : 0;
}
int16_t getmaxy() {
    return g.active ? int16_t(g.mode->height_px - 1) : 0;
}
int16_t getmaxcolor() {
    return g.active ? int16_t(g.colour_mask) : 0;
}
void getaspectratio(uint16_t& x_asp, uint16_t& y_asp) {
    x_asp = g.x_aspect;
    y_asp = y_aspect;
}

void setviewport(int16_t x1, int16_t y1, int16_t x2, int16_t y2, bool clip) {
    if (!g.active) return fail(gr_no_init_graph);
    if (x1 < 0 || y1 < 0 || x1 > x2 || y1 > y2 || x2 > getmaxx() || y2 > getmaxy())
        return fail(gr_error);
    g.vx1 = x1;
    g.vy1 = y1;
    g.vx2 = x2;
    g.vy2 = y2;
    g.clip = clip;
}

void setcolor(int16_t colour) {
    g.colour = uint8_t(colour & g.colour_mask);
}
int16_t getcolor() {
    return g.colour;
}

void setlinestyle(int16_t style, uint16_t pattern, int16_t thickness) {
    if (style < solid_ln || style > userbit_ln ||
        (thickness != norm_width && thickness != thick_width))
        return fail(gr_error);
    g.line_style = style;
    g.line_pattern = style == userbit_ln ? pattern : line_patterns[style];
    g.thickness = thickness;
}

void setfillstyle(int16_t pattern, int16_t colour) {
    if (pattern < empty_fill || pattern > closedot_fill) return fail(gr_error);
    g.fill_pattern = pattern;
    g.fill_colour = uint8_t(colour & g.colour_mask);
}

void putpixel(int16_t x, int16_t y, int16_t colour) {
    if (!begin_draw()) return;
    plot(clip_rect(), g.vx1 + x, g.vy1 + y, uint8_t(colour & g.colour_mask));
    end_draw();
}

uint16_t getpixel(int16_t x, int16_t y) {
    if (!g.active) return 0;
    int ax = g.vx1 + x, ay = g.vy1 + y;
    const GraphicsFrame& f = graphics_frame();
    if (ax < 0 || ay < 0 || ax >= f.width_px || ay >= f.height_px) return 0;
    return f.pixels[size_t(ay) * size_t(f.width_px) + size_t(ax)];
}

void bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (!begin_draw()) return;
    Clip c = clip_rect();
    int left = std::max(c.x1, g.vx1 + std::min(x1, x2));
    int right = std::min(c.x2, g.vx1 + std::max(x1, x2));
    int top = std::max(c.y1, g.vy1 + std::min(y1, y2));
    int bottom = std::min(c.y2, g.vy1 + std::max(y1, y2));
    const uint8_t* rows = fill_patterns[g.fill_pattern];
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            plot(c, x, y, (rows[y & 7] >> (7 - (x & 7)) & 1) ? g.fill_colour : 0);
    end_draw(period::bgi_fill_pixel_ns);
}

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (!begin_draw()) return;
    draw_line(clip_rect(), g.vx1 + x1, g.vy1 + y1, g.vx1 + x2, g.vy1 + y2);
    end_draw();
}

void circle(int16_t x, int16_t y, uint16_t radius) {
    if (!begin_draw()) return;
    Clip c = clip_rect();
    int cx = g.vx1 + x, cy = g.vy1 + y, r = radius;
    draw_ellipse(c, cx, cy, r, y_radius(r));
    if (g.thickness == thick_width) {
        if (r > 0) draw_ellipse(c, cx, cy, r - 1, y_radius(r - 1));
        draw_ellipse(c, cx, cy, r + 1, y_radius(r + 1));
    }
    end_draw();
}

void settextstyle(int16_t font, int16_t direction, int16_t size) {
    if (font < 0 || font > 10) return fail(gr_invalid_font_num);
    if (direction != horiz_dir && direction != vert_dir) return fail(gr_error);
    if (font != default_font) return fail(gr_font_not_found); // stroked fonts need their files
    g.font = font;
    g.direction = direction;
    g.size = int16_t(std::clamp<int>(size, 1, 10));
}

void settextjustify(int16_t horizontal, int16_t vertical) {
    if (horizontal < left_text || horizontal > right_text || vertical < bottom_text ||
        vertical > top_text)
        return fail(gr_error);
    g.justify_h = horizontal;
    g.justify_v = vertical;
}

int16_t textheight(std::string_view text) {
    (void)text;
    return int16_t(font_px * g.size);
}

int16_t textwidth(std::string_view text) {
    return int16_t(font_px * g.size * int(text.size()));
}

void outtextxy(int16_t x, int16_t y, std::string_view text) {
    if (!begin_draw()) return;
    const int cell = font_px * g.size;
    const int length = cell * int(text.size());
    // Offsets of the text's first column and row from (x, y) by justification: left/top at
    // the point, centred about it, right/bottom ending on it.
    auto place = [](int16_t justify, int extent, bool near_is_low) {
        if (justify == center_text) return -(extent / 2);
        bool at_low = near_is_low ? justify == left_text : justify == top_text;
        return at_low ? 0 : -(extent - 1);
    };
    int ax = g.vx1 + x, ay = g.vy1 + y;
    Clip c = clip_rect();
    for (size_t i = 0; i < text.size(); ++i) {
        int cx, cy;
        if (g.direction == horiz_dir) {
            cx = ax + place(g.justify_h, length, true) + cell * int(i);
            cy = ay + place(g.justify_v, cell, false);
        } else {
            // Upwards: the first character is the lowest.
            cx = ax + place(g.justify_h, cell, true);
            int top_of_text = ay + place(g.justify_v, length, false);
            cy = top_of_text + length - cell * int(i + 1);
        }
        if (g.clip && !(c.inside(cx, cy) && c.inside(cx + cell - 1, cy + cell - 1))) continue;
        draw_glyph(c, cx, cy, uint8_t(text[i]));
    }
    end_draw();
}

} // namespace pc
