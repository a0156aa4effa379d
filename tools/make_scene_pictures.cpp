// make_scene_pictures: draws walkshow's three pictures and writes them, compressed, as qs.cpr
// (the background), walk.cpr (the frame sheet) and qsb.cpr (the interlude) into a folder.
//   make_scene_pictures DIR
//
// The background keeps lines 137 to 178, where the figure walks, in one colour (0), and the
// frame sheet draws every frame on that colour: a frame is opaque, so what it carries around
// the figure is the band itself. The figure keeps to the first 28 pixels (7 bytes) of each
// frame, which is what makes the walk leave no trail: on every step the bytes of the old frame
// that neither the new frame nor the blank piece of the step covers lie beyond those 7 bytes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/start.h"
#include "platform/video_render.h"
#include "tools/cga_convert.h"
#include "tools/cpr_encode.h"

namespace {

constexpr int band_top = 137, band_bottom = 178;
constexpr uint8_t band_colour = 0;
constexpr double pi = 3.14159265358979323846;

struct Canvas {
    std::vector<uint8_t> image = std::vector<uint8_t>(pc::cga_image_bytes, 0);
    void set(int x, int y, uint8_t v) {
        if (x < 0 || x >= pc::cga_width_px || y < 0 || y >= pc::cga_height_px) return;
        uint8_t& b = image[pc::cga_pixel_offset(x, y)];
        int shift = pc::cga_pixel_shift(x);
        b = uint8_t((b & ~(3 << shift)) | (v & 3) << shift);
    }
    void fill(int x0, int y0, int x1, int y1, uint8_t v) { // inclusive corners
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, v);
    }
    void disc(double cx, double cy, double r, uint8_t v) {
        for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
            for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, v);
    }
    // A line of the given thickness (a disc swept along it).
    void line(double x0, double y0, double x1, double y1, double thick, uint8_t v) {
        int steps = int(std::hypot(x1 - x0, y1 - y0) * 2) + 1;
        for (int s = 0; s <= steps; ++s) {
            double t = double(s) / steps;
            disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, thick / 2, v);
        }
    }
};

// The background: sky with a sun and hills, a house, the empty band, the ground below.
Canvas background() {
    Canvas c;
    c.fill(0, 0, 319, band_top - 1, 1);
    for (int x = 0; x < 320; ++x) {
        int hill = 100 + int(18 * std::sin(x / 31.0) + 9 * std::sin(x / 13.0 + 1));
        c.fill(x, hill, x, band_top - 1, 2);
    }
    c.disc(270, 32, 17, 3);
    c.fill(40, 88, 100, band_top - 1, 3); // house
    for (int i = 0; i < 34; ++i)          // roof
        c.fill(36 + i, 87 - i, 104 - i, 87 - i, 2);
    c.fill(52, 100, 66, 114, 1);          // window
    c.fill(78, 108, 92, band_top - 1, 2); // door
    c.fill(0, band_top, 319, band_bottom, band_colour);
    for (int y = band_bottom + 1; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            c.set(x, y, uint8_t((x / 8 + y / 4) % 3 == 0 ? 3 : 2));
    return c;
}

// One frame of the walking figure with its top left corner at (left, top); phase 0..9 of the
// stride; facing right or left. Everything stays within 28 pixels of the left edge.
void figure(Canvas& c, int left, int top, int phase, bool facing_right) {
    double swing = std::sin(phase * 2 * pi / 10);
    double lift = std::fabs(std::cos(phase * 2 * pi / 10));
    double cx = left + 14, hip = top + 25, shoulder = top + 13;
    double dir = facing_right ? 1 : -1;
    // Back arm and leg in colour 2, front ones and the body in colour 3.
    c.line(cx, shoulder, cx - 6 * swing, shoulder + 10, 2.5, 2);
    c.line(cx, hip, cx + 8 * swing, top + 40 - 2 * lift * (swing > 0), 3, 2);
    c.line(cx, top + 9, cx, hip, 4, 3);
    c.line(cx, hip, cx - 8 * swing, top + 40 - 2 * lift * (swing < 0), 3, 3);
    c.line(cx, shoulder, cx + 6 * swing, shoulder + 10, 2.5, 3);
    c.disc(cx, top + 5, 4.5, 3);
    c.set(int(cx + 2 * dir), top + 4, 1); // the eye shows which way the figure looks
    c.set(int(cx + 5 * dir), top + 6, 3); // nose
}

struct Cut {
    int x, y, width;
};
constexpr Cut right_cuts[10] = {{0, 0, 12},   {48, 0, 12},  {96, 0, 12}, {144, 0, 8}, {176, 0, 8},
                                {208, 0, 12}, {256, 0, 12}, {0, 42, 12}, {48, 42, 8}, {80, 42, 8}};
constexpr Cut left_cuts[10] = {{256, 84, 12}, {208, 84, 12}, {160, 84, 12}, {128, 84, 8},
                               {96, 84, 8},   {48, 84, 12},  {0, 84, 12},   {268, 126, 12},
                               {236, 126, 8}, {204, 126, 8}};

// The frame sheet: twenty frames at their places on the band colour; the blank pieces at
// (115, 42) are left in that colour.
Canvas frame_sheet() {
    Canvas c;
    c.fill(0, 0, 319, 199, band_colour);
    for (int f = 0; f < 10; ++f) {
        figure(c, right_cuts[f].x / 4 * 4, right_cuts[f].y, f, true);
        figure(c, left_cuts[f].x / 4 * 4, left_cuts[f].y, f, false);
    }
    return c;
}

// The interlude: rings around the centre in the three colours on black.
Canvas interlude() {
    Canvas c;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double dx = (x - 160) / 1.2, dy = y - 100; // round on a 4:3 screen
            int ring = int(std::hypot(dx, dy) / 9);
            double angle = std::atan2(dy, dx);
            int spoke = int((angle + pi) / (2 * pi) * 12);
            c.set(x, y, uint8_t((ring + spoke) % 4));
        }
    return c;
}

bool write_cpr(const std::string& path, const Canvas& c) {
    std::string error;
    if (!cgatools::file_write(path, cgatools::cpr_encode(c.image), &error)) {
        std::fprintf(stderr, "make_scene_pictures: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    pc::answer_command_line(argc, argv,
                            {"make_scene_pictures", "DIR",
                             "Draws walkshow's three pictures and writes them compressed as\n"
                             "DIR/qs.cpr, DIR/walk.cpr and DIR/qsb.cpr.\n"});
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_scene_pictures DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = write_cpr(dir + "/qs.cpr", background()) &&
              write_cpr(dir + "/walk.cpr", frame_sheet()) &&
              write_cpr(dir + "/qsb.cpr", interlude());
    return ok ? 0 : 1;
}
