// The BGI layer in-process on the virtual clock: what each adapter offers, the error paths of
// detection and initialisation, and the drawing primitives pixel by pixel (ends, clipping,
// aspect, fill, text), plus the period-machine charge of a call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "platform/bgi.h"
#include "platform/clock.h"
#include "platform/font.h"
#include "platform/video.h"

namespace {

using namespace pc::bgi;

struct Bgi : ::testing::Test {
    void SetUp() override {
        pc::clock_select_virtual(true);
        pc::bios_set_video_mode(3);
        (void)pc::graphresult();
    }
    void TearDown() override {
        pc::closegraph();
        unsetenv("PC_ADAPTER");
    }
    static void start(const char* adapter, int16_t driver = detect, int16_t mode = 0) {
        setenv("PC_ADAPTER", adapter, 1);
        pc::initgraph(driver, mode, "");
        ASSERT_EQ(pc::graphresult(), gr_ok) << adapter;
    }
    static uint16_t px(int x, int y) { return pc::getpixel(int16_t(x), int16_t(y)); }
    // Every lit pixel of the screen.
    static std::set<std::pair<int, int>> lit() {
        std::set<std::pair<int, int>> out;
        const pc::GraphicsFrame& f = pc::graphics_frame();
        for (int y = 0; y < f.height_px; ++y)
            for (int x = 0; x < f.width_px; ++x)
                if (f.pixels[size_t(y * f.width_px + x)]) out.insert({x, y});
        return out;
    }
};

TEST_F(Bgi, EveryAdapterOffersItsModesAtFourToThree) {
    struct Row {
        const char* adapter;
        int16_t driver, mode;
        int width, height, colours;
    } rows[] = {
        {"cga", cga, 4, 640, 200, 2},         {"mcga", mcga, 5, 640, 480, 2},
        {"ega", ega, 1, 640, 350, 16},        {"ega64", ega64, 1, 640, 350, 4},
        {"egamono", egamono, 3, 640, 350, 2}, {"ibm8514", ibm8514, 1, 1024, 768, 256},
        {"herc", hercmono, 0, 720, 348, 2},   {"att400", att400, 5, 640, 400, 2},
        {"vga", vga, 2, 640, 480, 16},        {"pc3270", pc3270, 0, 720, 350, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.adapter);
        setenv("PC_ADAPTER", r.adapter, 1);
        int16_t d = -99, m = -99;
        pc::detectgraph(d, m);
        EXPECT_EQ(pc::graphresult(), gr_ok);
        EXPECT_EQ(d, r.driver);
        EXPECT_EQ(m, r.mode);
        pc::initgraph(d, m, "");
        ASSERT_EQ(pc::graphresult(), gr_ok);
        EXPECT_EQ(pc::getmaxx(), r.width - 1);
        EXPECT_EQ(pc::getmaxy(), r.height - 1);
        EXPECT_EQ(pc::getmaxcolor(), r.colours - 1);
        EXPECT_EQ(pc::video_kind(), pc::VideoKind::indexed);
        const pc::GraphicsFrame& f = pc::graphics_frame();
        EXPECT_NEAR(f.width_px * f.pixel_aspect / f.height_px, 4.0 / 3.0, 1e-9);
        // Colour 0 is black, the highest colour is not, and a monochrome monitor shows one hue.
        EXPECT_EQ(f.palette[0].r + f.palette[0].g + f.palette[0].b, 0);
        const pc::Rgb top = f.palette[size_t(r.colours - 1)];
        EXPECT_GT(top.r + top.g + top.b, 0);
        if (r.driver == egamono || r.driver == hercmono || r.driver == pc3270) {
            EXPECT_TRUE(top.g > top.r && top.g > top.b) << "one green phosphor";
        }
        pc::closegraph();
        EXPECT_EQ(pc::video_kind(), pc::VideoKind::text);
        EXPECT_EQ(pc::bios_video_mode(), 3);
    }
}

TEST_F(Bgi, DetectionAndStartFailures) {
    setenv("PC_ADAPTER", "none", 1);
    int16_t d = 5, m = 5;
    pc::detectgraph(d, m);
    EXPECT_EQ(d, gr_not_detected);
    EXPECT_EQ(pc::graphresult(), gr_not_detected);
    EXPECT_EQ(pc::graphresult(), gr_ok) << "reading the result resets it";
    EXPECT_FALSE(pc::grapherrormsg(gr_not_detected).empty());

    struct Case {
        const char* adapter;
        int16_t driver, mode, want;
    } cases[] = {
        {"none", detect, 0, gr_not_detected}, {"cga", ega, 0, gr_not_detected},
        {"ega", vga, 2, gr_not_detected},     {"vga", 11, 0, gr_invalid_driver},
        {"vga", vga, 3, gr_invalid_mode},     {"ega64", ega64, 2, gr_invalid_mode},
        {"herc", cga, 1, gr_not_detected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + " driver " + std::to_string(c.driver));
        setenv("PC_ADAPTER", c.adapter, 1);
        int16_t drv = c.driver, mode = c.mode;
        pc::initgraph(drv, mode, "");
        EXPECT_EQ(pc::graphresult(), c.want);
        EXPECT_EQ(drv, c.want) << "the driver variable carries the error";
        EXPECT_EQ(pc::video_kind(), pc::VideoKind::text) << "the screen is left as it was";
        EXPECT_NE(pc::grapherrormsg(c.want), pc::grapherrormsg(gr_ok));
    }
    // Drawing without graphics does nothing and says so.
    pc::line(0, 0, 10, 10);
    EXPECT_EQ(pc::graphresult(), gr_no_init_graph);
    // Compatible drivers run: the EGA and CGA drivers on a VGA.
    start("vga", ega, 0);
    EXPECT_EQ(pc::getmaxy(), 199);
    start("vga", cga, 1);
    EXPECT_EQ(pc::getmaxx(), 319);
    EXPECT_EQ(pc::getmaxcolor(), 3);
}

TEST_F(Bgi, LinesDrawBothEndsAndMirrorExactly) {
    start("vga");
    struct Case {
        int x1, y1, x2, y2;
    } cases[] = {
        {10, 10, 10, 10}, {3, 7, 200, 9}, {50, 400, 40, 20}, {0, 0, 639, 479}, {100, 100, 37, 163}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " +
                     std::to_string(c.x2) + "," + std::to_string(c.y2));
        pc::setfillstyle(empty_fill, 0);
        pc::bar(0, 0, 639, 479);
        pc::setcolor(7);
        pc::line(int16_t(c.x1), int16_t(c.y1), int16_t(c.x2), int16_t(c.y2));
        auto a = lit();
        EXPECT_TRUE(a.count({c.x1, c.y1}) && a.count({c.x2, c.y2})) << "both ends drawn";
        size_t want = size_t(std::max(std::abs(c.x2 - c.x1), std::abs(c.y2 - c.y1)) + 1);
        EXPECT_EQ(a.size(), want) << "one pixel per step of the longer axis";
        for (auto [x, y] : a) {
            EXPECT_EQ(px(x, y), 7);
            // Within half a pixel of the ideal line along the shorter axis.
            double t = c.x1 == c.x2 && c.y1 == c.y2 ? 0
                       : std::abs(c.x2 - c.x1) >= std::abs(c.y2 - c.y1)
                           ? double(x - c.x1) / (c.x2 - c.x1)
                           : double(y - c.y1) / (c.y2 - c.y1);
            double ix = c.x1 + t * (c.x2 - c.x1), iy = c.y1 + t * (c.y2 - c.y1);
            EXPECT_LE(std::abs(ix - x) + std::abs(iy - y), 0.5 + 1e-9);
        }
        // The same line mirrored left to right is the mirror image, pixel for pixel.
        pc::bar(0, 0, 639, 479);
        pc::line(int16_t(639 - c.x1), int16_t(c.y1), int16_t(639 - c.x2), int16_t(c.y2));
        std::set<std::pair<int, int>> mirrored;
        for (auto [x, y] : a)
            mirrored.insert({639 - x, y});
        EXPECT_EQ(lit(), mirrored);
    }
    // Copy mode: a line in colour 0 clears what it crosses.
    pc::setcolor(4);
    pc::line(0, 5, 639, 5);
    pc::setcolor(0);
    pc::line(320, 0, 320, 479);
    EXPECT_EQ(px(320, 5), 0);
    EXPECT_EQ(px(319, 5), 4);
}

TEST_F(Bgi, ViewportMovesAndClips) {
    start("ega", ega, 1);
    pc::setcolor(15);
    pc::setviewport(100, 50, 199, 149, true);
    pc::line(-50, 10, 300, 10); // crosses the viewport left to right
    pc::setviewport(0, 0, 639, 349, true);
    EXPECT_EQ(px(99, 60), 0);
    EXPECT_EQ(px(100, 60), 15);
    EXPECT_EQ(px(199, 60), 15);
    EXPECT_EQ(px(200, 60), 0);
    // Without clipping only the screen bounds the drawing.
    pc::setviewport(100, 50, 199, 149, false);
    pc::line(-50, 20, 300, 20);
    pc::setviewport(0, 0, 639, 349, true);
    EXPECT_EQ(px(50, 70), 15);
    EXPECT_EQ(px(49, 70), 0);
    EXPECT_EQ(px(400, 70), 15);
    EXPECT_EQ(px(401, 70), 0);
    // A viewport that does not fit keeps the old one.
    pc::setviewport(10, 10, 640, 20, true);
    EXPECT_EQ(pc::graphresult(), gr_error);
    pc::line(0, 0, 0, 0);
    EXPECT_EQ(px(0, 0), 15);
}

TEST_F(Bgi, CirclesCorrectTheirHeightForThePixelShape) {
    struct Case {
        const char* adapter;
        int16_t driver, mode;
        int y_radius;
    } cases[] = {{"vga", vga, 2, 8}, {"cga", cga, 1, 7}, {"ega", ega, 0, 3}, {"ega", ega, 1, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter + std::string(" mode ") + std::to_string(c.mode));
        start(c.adapter, c.driver, c.mode);
        uint16_t xa = 0, ya = 0;
        pc::getaspectratio(xa, ya);
        EXPECT_EQ(ya, 10000);
        EXPECT_EQ(int(std::lround(8.0 * xa / ya)), c.y_radius);
        pc::setcolor(1);
        pc::circle(100, 100, 8);
        auto a = lit();
        int min_x = 999, max_x = -1, min_y = 999, max_y = -1;
        for (auto [x, y] : a) {
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
            // Symmetric both ways about the centre.
            EXPECT_TRUE(a.count({200 - x, y}) && a.count({x, 200 - y}));
            // On the ellipse to within a pixel.
            double e = std::hypot((x - 100) / 8.0, (y - 100) / double(c.y_radius));
            EXPECT_NEAR(e, 1.0, 1.0 / c.y_radius + 0.01);
        }
        EXPECT_EQ(min_x, 92);
        EXPECT_EQ(max_x, 108);
        EXPECT_EQ(min_y, 100 - c.y_radius);
        EXPECT_EQ(max_y, 100 + c.y_radius);
        EXPECT_FALSE(a.count({100, 100}));
        pc::closegraph();
    }
}

// Radii far beyond the screen (their decision values pass 64 bits; a centre within reach of the
// screen is at most 32768 pixels off it on each axis, so such an arc crosses a corner, where
// both halves of the walk meet): every lit pixel lies on the circle to within a pixel, and every
// row the circle crosses on the screen has its pixel. The largest radii draw nothing there.
TEST_F(Bgi, HugeCirclesStayOnTheirCurve) {
    start("vga"); // square pixels: the y radius is the radius
    struct Case {
        int cx, cy, r;
    } cases[] = {{-32768, -32768, 46737},
                 {-32768, -32768, 46500},
                 {32767, 32767, 46000},
                 {32767, -32768, 46000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.r) + " at " + std::to_string(c.cx) + "," +
                     std::to_string(c.cy));
        pc::setfillstyle(empty_fill, 0);
        pc::bar(0, 0, 639, 479);
        pc::setcolor(2);
        pc::circle(int16_t(c.cx), int16_t(c.cy), uint16_t(c.r));
        auto a = lit();
        ASSERT_FALSE(a.empty());
        for (auto [x, y] : a)
            EXPECT_NEAR(std::hypot(double(x - c.cx), double(y - c.cy)), c.r, 1.0);
        for (int y = 0; y < 480; ++y) {
            double dy = y - c.cy, half = std::sqrt(double(c.r) * c.r - dy * dy);
            for (double ix : {c.cx - half, c.cx + half}) {
                if (ix < 1 || ix > 638) continue;
                bool near = false;
                for (int x = int(ix) - 1; x <= int(ix) + 2; ++x)
                    near = near || a.count({x, y});
                EXPECT_TRUE(near) << "row " << y << " at " << ix;
            }
        }
    }
    pc::bar(0, 0, 639, 479);
    pc::setlinestyle(solid_ln, 0, thick_width);
    for (int r : {38000, 40000, 65535}) {
        pc::circle(320, 240, uint16_t(r));
        pc::circle(-32768, -32768, uint16_t(r));
    }
    EXPECT_TRUE(lit().empty());
}

TEST_F(Bgi, BarsFillAndTheEmptyFillPaintsTheBackground) {
    start("vga");
    pc::setfillstyle(solid_fill, 12);
    pc::bar(20, 10, 10, 20); // corners in any order
    EXPECT_EQ(px(10, 10), 12);
    EXPECT_EQ(px(20, 20), 12);
    EXPECT_EQ(px(21, 20), 0);
    EXPECT_EQ(lit().size(), 121u);
    pc::setfillstyle(empty_fill, 12);
    pc::bar(12, 12, 14, 14);
    EXPECT_EQ(px(13, 13), 0);
    EXPECT_EQ(px(11, 11), 12);
    pc::setfillstyle(hatch_fill, 3);
    pc::bar(0, 100, 7, 107);
    EXPECT_EQ(px(0, 100), 3); // the pattern follows the screen grid
    EXPECT_EQ(px(1, 101), 0);
    pc::setfillstyle(12, 3);
    EXPECT_EQ(pc::graphresult(), gr_error);
}

TEST_F(Bgi, TextUsesTheConsoleFontMagnifiedAndJustified) {
    const pc::GraphicsFont* font = pc::graphics_font();
    ASSERT_NE(font, nullptr) << "Debian's console-data 8 x 8 fonts";
    start("vga");
    for (int16_t size : {1, 2}) {
        SCOPED_TRACE(size);
        pc::setfillstyle(empty_fill, 0);
        pc::bar(0, 0, 639, 479);
        pc::settextstyle(default_font, horiz_dir, size);
        pc::settextjustify(center_text, top_text);
        EXPECT_EQ(pc::textheight("M"), 8 * size);
        EXPECT_EQ(pc::textwidth("AM"), 16 * size);
        pc::setcolor(14);
        pc::outtextxy(319, 461, "AM");
        // "AM" is 16 * size wide, centred on 319: columns 319 - 8 * size .. 319 + 8 * size - 1.
        const int left = 319 - 8 * size, top = 461;
        for (int ch = 0; ch < 2; ++ch)
            for (int gy = 0; gy < 8; ++gy)
                for (int gx = 0; gx < 8; ++gx) {
                    bool on = font->glyph(uint8_t("AM"[ch]))[gy] >> (7 - gx) & 1;
                    for (int m = 0; m < size * size; ++m) {
                        int x = left + (ch * 8 + gx) * size + m % size;
                        int y = top + gy * size + m / size;
                        ASSERT_EQ(px(x, y), on ? 14 : 0) << x << "," << y;
                    }
                }
        EXPECT_EQ(lit().size() > 0, true);
    }
    // A character that does not lie wholly inside the viewport is left out.
    pc::bar(0, 0, 639, 479);
    pc::settextstyle(default_font, horiz_dir, 1);
    pc::settextjustify(left_text, top_text);
    pc::outtextxy(636, 0, "MM");
    EXPECT_TRUE(lit().empty());
    pc::settextstyle(1, horiz_dir, 1);
    EXPECT_EQ(pc::graphresult(), gr_font_not_found);
    EXPECT_EQ(pc::textheight("M"), 8) << "the style is kept";
}

TEST_F(Bgi, GraphicsFontIsCodePage437) {
    const pc::GraphicsFont* font = pc::graphics_font();
    ASSERT_NE(font, nullptr);
    // Double-line top-left corner: the right half of its last row lit, the left edge not.
    EXPECT_NE(font->glyph(201)[7] & 0x0F, 0);
    EXPECT_EQ(font->glyph(201)[0], 0);
    EXPECT_EQ(font->glyph(' ')[3], 0);
    EXPECT_EQ(font->glyph(219)[0], 0xFF); // full block
    // 0x9B is the cent sign here, not the o with a stroke of the file's own code page: a
    // vertical stroke through the middle column sticks out above the c.
    EXPECT_NE(font->glyph(0x9B)[0], 0);
}

TEST_F(Bgi, DrawingCostsPeriodTime) {
    start("vga");
    uint64_t t0 = pc::now_us();
    for (int i = 0; i < 80; ++i)
        pc::circle(100, 100, 8);
    uint64_t per_set_of_eight_us = (pc::now_us() - t0) / 10;
    // Eight circles of radius 8 cost what a pass of msgcircles takes: 4 to 20 ms.
    EXPECT_GE(per_set_of_eight_us, 4000u);
    EXPECT_LE(per_set_of_eight_us, 20000u);
}

} // namespace
