// The BGI graphics interface: the Borland-style graphics kernel of the savers, with every driver
// built in (no driver or font files are needed or read).
//
// Principles of operation
//  - The graphics hardware is chosen on the host: PC_ADAPTER=cga|mcga|ega|ega64|egamono|ibm8514|
//    herc|att400|vga|pc3270|none (default vga) is what detectgraph finds; none means no graphics
//    hardware at all. An adapter also runs the drivers of the displays it is compatible with
//    (a VGA runs the EGA, EGA64, MCGA and CGA drivers, an EGA the EGA64 and CGA drivers, ...).
//  - initgraph switches to the mode (an indexed frame of video.h with the mode's size, palette and
//    pixel shape: every mode fills a 4:3 monitor) and sets the defaults: the whole screen as the
//    viewport with clipping on, colour getmaxcolor, solid lines one pixel wide, solid fill in
//    getmaxcolor, the 8 x 8 font at size 1 left- and top-justified.
//  - Coordinates given to drawing calls are relative to the viewport's top left corner; with
//    clipping on nothing is drawn outside the viewport, with it off nothing outside the screen.
//    Pixels are written in copy mode (the new colour replaces the old).
//  - Colours are masked to the mode's colour count (colour 5 in a four-colour mode is 1).
//  - Every call that fails sets the result code that graphresult returns (and then resets to
//    grOk); drawing before initgraph does nothing and sets grNoInitGraph.
//  - Drawing costs period-machine time (period.h): per call and per pixel written, so a program
//    that draws without pauses runs at the pace it had on its PC.
//
// Index: detectgraph, initgraph, graphresult, grapherrormsg, closegraph, restorecrtmode,
// getmaxx, getmaxy, getmaxcolor, getaspectratio, setviewport, setcolor, getcolor, getpixel,
// putpixel, setlinestyle, setfillstyle, bar, line, circle, settextstyle, settextjustify,
// textheight, textwidth, outtextxy.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Driver codes (the graph driver numbers of the interface).
namespace bgi {
constexpr int16_t detect = 0;
constexpr int16_t cga = 1, mcga = 2, ega = 3, ega64 = 4, egamono = 5, ibm8514 = 6, hercmono = 7,
                  att400 = 8, vga = 9, pc3270 = 10;

// Result codes.
constexpr int16_t gr_ok = 0, gr_no_init_graph = -1, gr_not_detected = -2, gr_file_not_found = -3,
                  gr_invalid_driver = -4, gr_no_load_mem = -5, gr_no_scan_mem = -6,
                  gr_no_flood_mem = -7, gr_font_not_found = -8, gr_no_font_mem = -9,
                  gr_invalid_mode = -10, gr_error = -11, gr_io_error = -12, gr_invalid_font = -13,
                  gr_invalid_font_num = -14, gr_invalid_version = -18;

// Line styles, fill patterns, text fonts and justification.
constexpr int16_t solid_ln = 0, dotted_ln = 1, center_ln = 2, dashed_ln = 3, userbit_ln = 4;
constexpr int16_t norm_width = 1, thick_width = 3;
constexpr int16_t empty_fill = 0, solid_fill = 1, line_fill = 2, ltslash_fill = 3, slash_fill = 4,
                  bkslash_fill = 5, ltbkslash_fill = 6, hatch_fill = 7, xhatch_fill = 8,
                  interleave_fill = 9, widedot_fill = 10, closedot_fill = 11;
constexpr int16_t default_font = 0, horiz_dir = 0, vert_dir = 1;
constexpr int16_t left_text = 0, center_text = 1, right_text = 2;
constexpr int16_t bottom_text = 0, top_text = 2;

// The display PC_ADAPTER names, as a driver code and the mode detectgraph reports for it
// (the driver's highest-resolution mode); driver gr_not_detected for "none".
struct Adapter {
    const char* name;
    int16_t driver, mode;
};
// The adapter of this run (PC_ADAPTER, read on first use). False with a reason in *error when
// PC_ADAPTER holds something else; platform start-up refuses such a run before the screen starts.
bool adapter_from_environment(Adapter* adapter, std::string* error);

// One mode of a built-in driver.
struct ModeInfo {
    int16_t driver, mode;
    const char* name; // "VGAHi", ...
    int width_px, height_px, colours;
};
// The mode's description, or null when the driver does not have that mode.
const ModeInfo* mode_info(int16_t driver, int16_t mode);
} // namespace bgi

// What the adapter is: the driver code and its highest mode, or driver gr_not_detected (-2)
// with no graphics hardware; graphresult then returns gr_not_detected.
void detectgraph(int16_t& graph_driver, int16_t& graph_mode);

// Starts graphics: driver detect (0) detects first. A driver the adapter cannot run gives
// gr_not_detected, an unknown driver code gr_invalid_driver, a mode the driver does not have
// gr_invalid_mode; on failure graph_driver is set to the result code and the screen is left as
// it was. driver_path is accepted and not used (the drivers are built in).
void initgraph(int16_t& graph_driver, int16_t& graph_mode, std::string_view driver_path);
// The result of the last failing call (gr_ok if none); reading it resets it to gr_ok.
int16_t graphresult();
// A message for a result code (our own wording; unknown codes get a generic text).
std::string grapherrormsg(int16_t error_code);
// Leaves graphics: the video mode that was active before initgraph comes back.
void closegraph();
// The video mode that was active before initgraph (also after closegraph: no effect then).
void restorecrtmode();

int16_t getmaxx();     // largest x of the screen (width - 1), 0 before initgraph
int16_t getmaxy();     // largest y of the screen (height - 1)
int16_t getmaxcolor(); // largest colour number (colours - 1)
// Pixel shape as the interface states it: y_asp is 10000 and x_asp / y_asp is the width of a
// pixel over its height on a 4:3 monitor. circle draws y radii of radius * x_asp / y_asp.
void getaspectratio(uint16_t& x_asp, uint16_t& y_asp);

// Viewport in screen coordinates (inclusive); a rectangle not on the screen gives gr_error and
// keeps the old viewport.
void setviewport(int16_t x1, int16_t y1, int16_t x2, int16_t y2, bool clip);
void setcolor(int16_t colour);
int16_t getcolor();
// style 0..4 (4 = user pattern, bit 15 first), thickness 1 or 3; others give gr_error.
void setlinestyle(int16_t style, uint16_t pattern, int16_t thickness);
// pattern 0..11; empty_fill paints the background colour (0) whatever the colour.
void setfillstyle(int16_t pattern, int16_t colour);

void putpixel(int16_t x, int16_t y, int16_t colour);
uint16_t getpixel(int16_t x, int16_t y); // 0 outside the screen
// Filled rectangle (corners in any order) in the fill style, no outline.
void bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Both ends are drawn, in the current colour, line style and thickness.
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Circle of x radius `radius` and y radius corrected for the pixel shape (getaspectratio), in
// the current colour and thickness (line styles do not apply to circles).
void circle(int16_t x, int16_t y, uint16_t radius);

// Font 0 is the built-in 8 x 8 font (magnified size times, size 1..10; 0 counts as 1); the
// stroked fonts 1..10 would need their font files, which are not there: gr_font_not_found
// and the style is kept; other font numbers give gr_invalid_font_num.
void settextstyle(int16_t font, int16_t direction, int16_t size);
void settextjustify(int16_t horizontal, int16_t vertical);
int16_t textheight(std::string_view text); // 8 * size (the font's height)
int16_t textwidth(std::string_view text);  // 8 * size * characters
// Text in the current colour (set pixels only), justified about (x, y). With clipping on, a
// character that does not lie wholly inside the viewport is left out.
void outtextxy(int16_t x, int16_t y, std::string_view text);

} // namespace pc
