// make_icons: draws the 48 x 48 icons of the desktop entries (openpic, walkshow, msglines,
// msgcircles, ostrel) in CGA colours and writes them as PNG files NAME.png into a folder.
//   make_icons FOLDER
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/png.h"

namespace {

// Draws five icons from a few shape methods on a black square canvas and saves each as a PNG. The
// shapes put their pixels down through Icon::set, which ignores positions outside the canvas.
// Later shapes cover earlier ones, so the order of calls in a drawing function is its layering.
// main draws all the icons before it saves the first and stops at the first failure, leaving the
// files already written in place.
constexpr int size = 48;
constexpr pc::Rgb black{0, 0, 0}, cyan{85, 255, 255}, magenta{255, 85, 255}, grey{170, 170, 170},
    white{255, 255, 255}, green{0, 170, 0}, yellow{255, 255, 85}, blue{0, 0, 170};

struct Icon {
    pc::Picture pic;
    Icon() {
        pic.width_px = pic.height_px = size;
        pic.pixels.assign(size * size, black);
    }
    // The range test keeps a stray coordinate from writing outside pixels or wrapping into the
    // next row.
    void set(int x, int y, pc::Rgb c) {
        if (x >= 0 && x < size && y >= 0 && y < size) pic.pixels[y * size + x] = c;
    }
    // Both corners are included, so box(2, 6, 45, 41) is 44 x 36. Corners given in reverse order
    // draw nothing.
    void box(int x0, int y0, int x1, int y1, pc::Rgb c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, c);
    }
    // Takes one step per pixel of the longer side, which leaves no gaps. From (24, 17) to (16, 24)
    // there are 8 steps, and step 4 lands on (20, 20). The max with 1 avoids dividing by zero when
    // both ends are the same point.
    void line(int x0, int y0, int x1, int y1, pc::Rgb c) {
        int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i)
            set(x0 + (x1 - x0) * i / std::max(steps, 1), y0 + (y1 - y0) * i / std::max(steps, 1),
                c);
    }
    // Plots one point per degree. At radius 21 the circle is about 132 pixels round, so the points
    // overlap; beyond a radius of about 57 they would start to leave gaps.
    void ring(int cx, int cy, int r, pc::Rgb c) {
        for (int a = 0; a < 360; ++a) {
            double t = a * 3.14159265358979 / 180;
            set(cx + int(std::lround(r * std::cos(t))), cy + int(std::lround(r * std::sin(t))), c);
        }
    }
    void disc(int cx, int cy, int r, pc::Rgb c) {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r) set(cx + x, cy + y, c);
    }
};

// openpic: a framed night landscape (moon over two hills).
Icon picture_icon() {
    Icon i;
    i.box(2, 6, 45, 41, grey);
    // Painted inside the grey box, it leaves a frame 3 pixels wide.
    i.box(5, 9, 42, 38, black);
    i.disc(33, 17, 4, white);
    for (int x = 5; x <= 42; ++x) {
        // The hill's top row moves between 25 and 35: at x = 14 the sine term is 5.98, cut to 5,
        // giving row 25. The colour changes near x = 24, where the sine passes from crest to
        // trough.
        int hill = 30 - int(6 * std::sin((x - 5) / 6.0));
        i.box(x, hill, x, 38, x < 24 ? cyan : magenta);
    }
    return i;
}

// walkshow: a walking figure on a path.
Icon walker_icon() {
    Icon i;
    // The ground starts at row 40, directly under the feet, which end at row 39.
    i.box(0, 40, 47, 47, green);
    i.disc(24, 9, 4, yellow);
    i.line(24, 13, 24, 27, white);
    i.line(24, 17, 16, 24, white);
    i.line(24, 17, 32, 22, white);
    i.line(24, 27, 17, 39, white);
    i.line(24, 27, 31, 39, white);
    return i;
}

// msglines: a fan of lines in changing colours.
Icon lines_icon() {
    Icon i;
    const pc::Rgb colours[] = {cyan, magenta, grey, yellow};
    // With each k the left end rises 4 rows and the right end drops 4, so the lines cross near the
    // middle. The last, k = 11, runs from (2, 1) to (45, 46).
    for (int k = 0; k < 12; ++k)
        i.line(2, 45 - k * 4, 45, 2 + k * 4, colours[k % 4]);
    return i;
}

// msgcircles: nested circles.
Icon circles_icon() {
    Icon i;
    const pc::Rgb colours[] = {cyan, magenta, yellow, white};
    // The radii are 21, 16, 11 and 6, and the largest ring spans 3 to 45, inside the canvas.
    for (int k = 0; k < 4; ++k)
        i.ring(24, 24, 21 - k * 5, colours[k]);
    i.ring(12, 12, 7, grey);
    return i;
}

// ostrel: a terminal screen with a prompt and a cursor.
Icon terminal_icon() {
    Icon i;
    i.box(1, 4, 46, 39, grey);
    i.box(3, 6, 44, 37, blue);
    i.box(20, 40, 27, 43, grey);
    i.box(12, 44, 35, 45, grey);
    // Three bars of text, 6 rows apart, each ending 7 pixels further left: at x = 30, 23 and 16.
    for (int row = 0; row < 3; ++row)
        i.box(6, 10 + row * 6, 30 - row * 7, 11 + row * 6, white);
    i.box(6, 28, 8, 31, yellow);
    return i;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons FOLDER\n");
        return 2;
    }
    const struct {
        const char* name;
        Icon icon;
    } icons[] = {{"openpic", picture_icon()},
                 {"walkshow", walker_icon()},
                 {"msglines", lines_icon()},
                 {"msgcircles", circles_icon()},
                 {"ostrel", terminal_icon()}};
    for (const auto& entry : icons) {
        std::string path = std::string(argv[1]) + "/" + entry.name + ".png", error;
        if (!pc::png_write(path, entry.icon.pic, &error)) {
            std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}
