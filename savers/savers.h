// msglines and msgcircles: the graphics message savers, one design with the figure as a variant.
//
// The user types a one-line message (up to 35 characters) on a boxed text screen. Graphics then
// start on the display the BGI layer finds (bgi.h; PC_ADAPTER on the host), and a fourfold
// mirrored pattern runs above a strip along the bottom edge that shows the message centred:
// msglines draws four lines between two bouncing points, msgcircles four small circles around
// the first point. Every pass erases the figure set drawn 100 passes earlier by drawing it again
// in colour 0. Every shift_passes passes the message gains five leading spaces, and loses them
// again the next time, so it jumps right by two and a half characters and back. The loop runs
// with interrupts masked (the BIOS keyboard service still delivers keys); any code 27 ends it,
// the text mode comes back and the program ends with exit code 0. A graphics error is reported
// on the text screen ("Graphics error: " and the interface's message), waits for a key and ends
// with exit code 1.
//
// Command line: a first argument starting with "/H" or "/h" asks for the high-resolution mode of
// an EGA. State is module-level, one instance, exposed for tests.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace savers {

// ---- The figure-specific parts ----------------------------------------------------------------

struct Figure {
    const char* program;    // "msglines", "msgcircles"
    int16_t margin;         // coordinates stay within 1 + margin .. limit - margin
    int16_t colour_period;  // colour_countdown := (random(2) + 1) * colour_period
    uint16_t speed_draws;   // speed_countdown := (random(speed_draws) + 1) * 2
    int16_t shift_passes;   // passes between message shifts
    bool timer_after_strip; // message_timer reset after the first strip, not after the entry
    // Draws the set for the points (a, b) and (c, d) in colour, its mirror images included.
    void (*draw_set)(int16_t a, int16_t b, int16_t c, int16_t d, int16_t colour);
};
extern const Figure lines_figure;   // four mirrored lines, a 5 ms pause after each
extern const Figure circles_figure; // four mirrored circles of radius 8 around (a, b), no pause

// ---- State -------------------------------------------------------------------------------------

constexpr int message_capacity = 50;
constexpr int message_max = 35; // characters the entry takes
constexpr int ring_slots = 100;
constexpr int16_t radius = 8; // of the circles

struct RingSlot {
    int16_t x1, y1, x2, y2;
};

extern const Figure* figure;
extern std::string message; // 0..35 characters, 40 with the five leading spaces
extern int16_t text_size;   // 1 or 2
extern int16_t shift_phase; // 0 or 1
extern int16_t message_timer;
extern int16_t max_x, max_y, max_colour, limit_x, limit_y;
extern int16_t x1, y1, x2, y2;
extern int16_t dx1, dy1, dx2, dy2;
extern int16_t speed_range;
extern int16_t figure_colour; // line_colour / circle_colour
extern int16_t colour_countdown, speed_countdown;
extern std::array<RingSlot, ring_slots> ring; // slot n at index n - 1
extern int16_t ring_position;                 // 1..100
extern uint8_t last_key;
extern bool high_res_requested;
extern int16_t graph_driver, graph_mode;

// ---- Operations --------------------------------------------------------------------------------

// The entry screen: box, prompt, underscore field and notice; returns the typed text.
std::string enter_message();
// True for an argument of "/" then "H" or "h" (anything may follow).
bool is_high_res_switch(const char* argument);
// Reads the switch (first argument), detects the display, chooses driver, mode, speed range and
// text size, starts graphics, computes the limits and fills the ring with the screen centre.
void start_graphics(int argc, char** argv);
// Returns on 0; otherwise reports the error on the text screen, waits for a key, exit code 1.
void check_graphics(int16_t result);
// Blanks the strip along the bottom edge and draws text centred in it.
void draw_message_strip(const std::string& text);

void step_x(int16_t& position, int16_t& velocity);
void step_y(int16_t& position, int16_t& velocity);
void pick_colour();
void pick_velocities();
void draw_figure_set(); // the current set, stored in the ring's current slot
void erase_figure_set();

// One pass of the pattern loop; true when it read a code 27 (the loop ends).
bool pattern_pass();
// pick_colour, then passes until Esc.
void run_pattern();

// The whole program after platform start-up: entry, graphics, pattern, text mode again.
void run_saver(const Figure& variant, int argc, char** argv);

} // namespace savers
