// The BGI layer driven by the input: the first byte picks the adapter (every PC_ADAPTER value)
// and how initgraph is called, the rest is a run of calls with their arguments (coordinates and
// radii over their whole range). What must hold: no sanitizer report, the frame's pixels are
// colours of the mode, the frame has the mode's size, and getpixel reads what the frame holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/bgi.h"
#include "platform/clock.h"
#include "platform/video.h"

namespace {

const char* const adapters[] = {"vga",  "ega",    "ega64",   "egamono", "cga",  "mcga",
                                "herc", "att400", "ibm8514", "pc3270",  "none", "bogus"};

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int16_t word() {
        uint16_t lo = byte();
        return int16_t(lo | uint16_t(byte()) << 8);
    }
};

// Small numbers near the edge cases more often than not: a word whose top byte says how.
int16_t coordinate(Input& in) {
    uint8_t how = in.byte();
    if (how < 0x80) return int16_t(how * 8 - 64); // on and just beside the screen
    if (how < 0xC0) return int16_t(int(in.byte()) * 4);
    return in.word(); // anything
}

// Sixteen rows spread over the frame are checked (the whole of a large frame would cost more
// than the drawing).
void check_frame() {
    if (pc::video_kind() != pc::VideoKind::indexed || pc::getmaxx() == 0) return;
    const pc::GraphicsFrame& f = pc::graphics_frame();
    if (f.width_px != pc::getmaxx() + 1 || f.height_px != pc::getmaxy() + 1) std::abort();
    const int max_colour = pc::getmaxcolor();
    for (int row = 0; row < 16; ++row)
        for (int x = 0, y = row * (f.height_px - 1) / 15; x < f.width_px; ++x) {
            uint8_t p = f.pixels[size_t(y) * size_t(f.width_px) + size_t(x)];
            if (p > max_colour) std::abort();
        }
    int x = f.width_px / 3, y = f.height_px / 2;
    pc::setviewport(0, 0, pc::getmaxx(), pc::getmaxy(), true);
    if (pc::getpixel(int16_t(x), int16_t(y)) !=
        f.pixels[size_t(y) * size_t(f.width_px) + size_t(x)])
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pc::clock_select_virtual(true);
    pc::bios_set_video_mode(3); // each input ends with closegraph, back in this mode
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    uint8_t first = in.byte();
    setenv("PC_ADAPTER", adapters[first % (sizeof adapters / sizeof *adapters)], 1);
    int16_t driver = first & 0x80 ? int16_t(in.byte() % 12) : pc::bgi::detect;
    int16_t mode = first & 0x80 ? int16_t(in.byte() % 8) : 0;
    pc::initgraph(driver, mode, "");
    (void)pc::graphresult();
    // Work in pixels the walks may visit, bounded so that one input stays quick.
    long budget = 100'000;
    while (!in.empty() && budget > 0) {
        switch (in.byte() % 16) {
        case 0: {
            int16_t x1 = coordinate(in), y1 = coordinate(in), x2 = coordinate(in),
                    y2 = coordinate(in);
            pc::setviewport(x1, y1, x2, y2, in.byte() & 1);
            break;
        }
        case 1:
            pc::setcolor(in.word());
            break;
        case 2: {
            int16_t style = int16_t(in.byte() % 6), thickness = int16_t(in.byte() % 4);
            pc::setlinestyle(style, uint16_t(in.word()), thickness);
            break;
        }
        case 3: {
            int16_t pattern = int16_t(int(in.byte() % 14) - 1);
            pc::setfillstyle(pattern, in.word());
            break;
        }
        case 4: {
            int16_t x1 = coordinate(in), y1 = coordinate(in), x2 = coordinate(in),
                    y2 = coordinate(in);
            budget -=
                std::min(std::labs(long(x2) - x1) * std::labs(long(y2) - y1), 1024L * 768) + 1;
            pc::bar(x1, y1, x2, y2);
            break;
        }
        case 5: {
            int16_t x1 = coordinate(in), y1 = coordinate(in), x2 = coordinate(in),
                    y2 = coordinate(in);
            budget -= std::labs(long(x2) - x1) + std::labs(long(y2) - y1) + 1;
            pc::line(x1, y1, x2, y2);
            break;
        }
        case 6:
        case 7: {
            int16_t x = coordinate(in), y = coordinate(in);
            uint16_t r = in.byte() & 1 ? uint16_t(in.word()) : in.byte();
            budget -= 6L * r + 1;
            pc::circle(x, y, r);
            break;
        }
        case 8: {
            int16_t x = coordinate(in), y = coordinate(in);
            pc::putpixel(x, y, in.word());
            break;
        }
        case 9: {
            int16_t x = coordinate(in), y = coordinate(in);
            (void)pc::getpixel(x, y);
            break;
        }
        case 10: {
            int16_t font = int16_t(int(in.byte() % 13) - 1), direction = int16_t(in.byte() % 3);
            pc::settextstyle(font, direction, int16_t(int(in.byte() % 14) - 1));
            break;
        }
        case 11:
            pc::settextjustify(int16_t(in.byte() % 4), int16_t(in.byte() % 4));
            break;
        case 12: {
            int16_t x = coordinate(in), y = coordinate(in);
            std::string text;
            for (size_t n = in.byte() % 24; n > 0 && !in.empty(); --n)
                text += char(in.byte());
            budget -= long(text.size()) * 6400 + 1;
            (void)pc::textwidth(text);
            (void)pc::textheight(text);
            pc::outtextxy(x, y, text);
            break;
        }
        case 13: {
            int16_t d = int16_t(in.byte() % 12), m = int16_t(in.byte() % 8);
            pc::initgraph(d, m, "");
            break;
        }
        case 14:
            if (in.byte() & 1)
                pc::closegraph();
            else
                pc::restorecrtmode();
            break;
        case 15: {
            uint16_t xa = 0, ya = 0;
            pc::getaspectratio(xa, ya);
            (void)pc::grapherrormsg(pc::graphresult());
            break;
        }
        }
    }
    check_frame();
    pc::closegraph();
    (void)pc::graphresult();
    return 0;
}
