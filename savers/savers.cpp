// The savers' common design: entry screen, graphics start, message strip, pattern loop.
#include "savers/savers.h"

#include "platform/bgi.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/exit.h"
#include "platform/random.h"
#include "platform/start.h"

namespace savers {

// Takes a saver from message entry through the graphics pattern and back to text mode, with the
// chosen Figure supplying the drawing and the timing. Each pass erases the set held in the current
// ring slot, moves two bouncing points and stores the new set in that slot. Countdowns decide when
// colour, velocities and message position change. The steps share module-level state, so
// start_graphics must set the limits and fill the ring before run_pattern starts.
const Figure* figure = &lines_figure;
std::string message;
int16_t text_size = 1;
int16_t shift_phase = 0;
int16_t message_timer = 0;
int16_t max_x = 0, max_y = 0, max_colour = 0, limit_x = 0, limit_y = 0;
int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
int16_t dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0;
int16_t speed_range = 16;
int16_t figure_colour = 1;
int16_t colour_countdown = 0, speed_countdown = 0;
std::array<RingSlot, ring_slots> ring{};
int16_t ring_position = 1;
uint8_t last_key = ' ';
bool high_res_requested = false;
int16_t graph_driver = 0, graph_mode = 0;

namespace {

// The entry screen (columns and rows of the 80 x 25 text screen).
constexpr int box_left = 16, box_right = 68, box_top = 7, box_bottom = 14;
constexpr int prompt_column = 26, prompt_row = 9;
constexpr int field_column = 25, field_row = 11;
constexpr int notice_column = 20, notice_row = 13;
constexpr uint8_t box_colour = 4, text_colour = 15;
constexpr uint8_t horizontal = 205, vertical = 186;
constexpr uint8_t top_left = 201, top_right = 187, bottom_left = 200, bottom_right = 188;
constexpr const char* prompt = "TYPE IN A MESSAGE OR PRESS ENTER:";
constexpr const char* notice = "The pattern runs until you press Esc.";

constexpr uint8_t key_enter = 13, key_backspace = 8, key_esc = 27;
constexpr const char* shift_spaces = "     ";
constexpr int shift_length = 5;

void write_at(int column, int row, uint8_t ch) {
    pc::goto_xy(column, row);
    pc::put_char(ch);
}

// The speed range where the display table leaves it open: 7 for a 320 x 200 mode, else 16.
int16_t speed_range_of_mode(int16_t driver, int16_t mode) {
    const pc::bgi::ModeInfo* m = pc::bgi::mode_info(driver, mode);
    return m && m->width_px == 320 && m->height_px == 200 ? 7 : 16;
}

// Driver, mode, speed range and text size for the detected display.
void adjust_for_display() {
    using namespace pc::bgi;
    // Reset first, since only the branches for a large text strip raise it to 2; start_graphics
    // applies the value after initgraph.
    text_size = 1;
    switch (graph_driver) {
    case cga:
    case pc3270:
        graph_driver = cga;
        graph_mode = 1;
        speed_range = 7;
        break;
    case mcga:
        if (graph_mode == 4 || graph_mode == 5) graph_mode = 1;
        speed_range = 7;
        break;
    case ega:
        graph_mode = high_res_requested ? 1 : 0;
        speed_range = 16;
        text_size = high_res_requested ? 2 : 1;
        break;
    case ega64:
        graph_mode = high_res_requested ? 1 : 0;
        speed_range = 16;
        break;
    case egamono:
    case hercmono:
        speed_range = 16;
        break;
    case att400:
        if (graph_mode == 1 || graph_mode == 2 || graph_mode == 4 || graph_mode == 5) {
            graph_mode = 1;
            speed_range = 7;
        } else {
            speed_range = speed_range_of_mode(graph_driver, graph_mode);
        }
        break;
    case vga:
        speed_range = 16;
        text_size = 2;
        break;
    default: // the 8514 and anything else the table does not name
        speed_range = speed_range_of_mode(graph_driver, graph_mode);
        break;
    }
}

// The four mirrored lines of a set, each followed by a 5 ms pause.
void draw_line_set(int16_t a, int16_t b, int16_t c, int16_t d, int16_t colour) {
    // Mirroring subtracts from the limits, not from the screen size: with limit_x 637, a = 100 is
    // mirrored to 537. A coordinate from 1 to the limit therefore lands between 0 and limit - 1.
    const int16_t w = limit_x, h = limit_y;
    const int16_t ends[4][4] = {{a, b, c, d},
                                {int16_t(w - a), b, int16_t(w - c), d},
                                {a, int16_t(h - b), c, int16_t(h - d)},
                                {int16_t(w - a), int16_t(h - b), int16_t(w - c), int16_t(h - d)}};
    for (const auto& e : ends) {
        pc::setcolor(colour);
        pc::line(e[0], e[1], e[2], e[3]);
        pc::delay_ms(5);
    }
}

// The four mirrored circles around (a, b); the second point is not drawn.
void draw_circle_set(int16_t a, int16_t b, int16_t c, int16_t d, int16_t colour) {
    (void)c;
    (void)d;
    const int16_t w = limit_x, h = limit_y;
    pc::setcolor(colour);
    pc::circle(a, b, radius);
    pc::circle(int16_t(w - a), b, radius);
    pc::circle(a, int16_t(h - b), radius);
    pc::circle(int16_t(w - a), int16_t(h - b), radius);
}

// A move that would leave the range is not made; the velocity turns and the point waits one pass.
// With margin 0 and limit 637, position 635 and velocity 4 give 639, so the point stays at 635 and
// moves to 631 next time.
void step(int16_t& position, int16_t& velocity, int16_t limit) {
    int next = position + velocity;
    if (next < 1 + figure->margin || next > limit - figure->margin)
        velocity = int16_t(-velocity);
    else
        position = int16_t(next);
}

} // namespace

const Figure lines_figure = {"msglines", 0, 2, 75, 1200, false, draw_line_set};
// The margin equals the radius, so a centre keeps a full circle's reach from the limits: with
// limit_x 637 it stays within 9..629.
const Figure circles_figure = {"msgcircles", radius, 3, 150, 350, true, draw_circle_set};

// Ends on Enter or as soon as the 35th character is typed, so that character can no longer be
// deleted. Enter alone returns an empty message.
std::string enter_message() {
    pc::text_color(box_colour);
    for (int c = box_left; c <= box_right; ++c) {
        write_at(c, box_top, horizontal);
        write_at(c, box_bottom, horizontal);
    }
    for (int r = box_top + 1; r < box_bottom; ++r) {
        write_at(box_left, r, vertical);
        write_at(box_right, r, vertical);
    }
    write_at(box_left, box_top, top_left);
    write_at(box_right, box_top, top_right);
    write_at(box_left, box_bottom, bottom_left);
    write_at(box_right, box_bottom, bottom_right);

    pc::text_color(text_colour);
    pc::goto_xy(prompt_column, prompt_row);
    pc::put_text(prompt);
    pc::goto_xy(field_column, field_row);
    pc::put_text(std::string(message_max, '_'));
    pc::goto_xy(notice_column, notice_row);
    pc::put_text(notice);

    std::string text;
    int count = 0, column = field_column;
    uint8_t code = 0;
    do {
        pc::goto_xy(column, field_row);
        code = pc::read_key();
        if (code >= 32 && code <= 127) {
            pc::put_char(code);
            text += char(code);
            ++count;
            ++column;
        } else if (code == key_backspace && count > 0) {
            // Steps back first, so the underscore covers the deleted character; the loop's goto_xy
            // then puts the cursor back on it.
            --column;
            write_at(column, field_row, '_');
            --count;
            text.pop_back();
        }
        // Every other code is ignored: the 0 of an extended key, Esc, control codes, 128..255.
    } while (code != key_enter && count < message_max);
    message_timer = 0;
    return text;
}

bool is_high_res_switch(const char* argument) {
    // The order of the tests protects the reads: null stops at the first, and an empty string
    // stops at its terminator before argument[1] is read.
    return argument && argument[0] == '/' && (argument[1] == 'H' || argument[1] == 'h');
}

void start_graphics(int argc, char** argv) {
    high_res_requested = argc > 1 && is_high_res_switch(argv[1]);
    ring_position = 1;
    colour_countdown = 0;
    speed_countdown = 0;
    last_key = ' ';

    pc::detectgraph(graph_driver, graph_mode);
    check_graphics(pc::graphresult());
    // Has to run between detection and initgraph, because it may replace the detected driver and
    // mode.
    adjust_for_display();
    pc::initgraph(graph_driver, graph_mode, "");
    check_graphics(pc::graphresult());

    pc::settextstyle(pc::bgi::default_font, pc::bgi::horiz_dir, text_size);
    pc::settextjustify(pc::bgi::center_text, pc::bgi::top_text);
    max_colour = pc::getmaxcolor();
    max_x = pc::getmaxx();
    max_y = pc::getmaxy();
    limit_x = int16_t(max_x - 2);
    // Keeps the figure clear of the message strip, and needs the text style set above. With max_y
    // 479 and a text height of 16 the limit is 456, while the strip starts at 459.
    limit_y = int16_t(max_y - pc::textheight("M") - 7);

    const int16_t cx = int16_t(max_x / 2), cy = int16_t(max_y / 2);
    // Gives the first 100 passes a valid set to erase before the ring holds any drawn ones.
    ring.fill(RingSlot{cx, cy, cx, cy});
    x1 = x2 = cx;
    y1 = y2 = cy;
}

void check_graphics(int16_t result) {
    if (result == pc::bgi::gr_ok) return;
    pc::put_text("Graphics error: " + pc::grapherrormsg(result));
    pc::put_text("\r\n");
    while (!pc::key_pressed()) {
    }
    (void)pc::read_key();
    // No error returns to the caller, so the code after a check can rely on working graphics.
    pc::halt(1);
}

void draw_message_strip(const std::string& text) {
    pc::setviewport(0, 0, max_x, max_y, true);
    pc::setcolor(max_colour);
    pc::settextstyle(pc::bgi::default_font, pc::bgi::horiz_dir, text_size);
    pc::settextjustify(pc::bgi::center_text, pc::bgi::top_text);
    const int16_t h = pc::textheight("M");
    pc::setlinestyle(pc::bgi::solid_ln, 0, pc::bgi::norm_width);
    pc::setfillstyle(pc::bgi::empty_fill, 0);
    pc::bar(0, int16_t(max_y - (h + 4)), max_x, max_y);
    pc::outtextxy(int16_t(max_x / 2), int16_t(max_y - (h + 2)), text);
}

void step_x(int16_t& position, int16_t& velocity) {
    step(position, velocity, limit_x);
}

void step_y(int16_t& position, int16_t& velocity) {
    step(position, velocity, limit_y);
}

void pick_colour() {
    // The + 1 leaves out colour 0, which erase_figure_set uses.
    figure_colour = int16_t(pc::random_draw(uint16_t(max_colour)) + 1);
    // One or two periods: 75 or 150 passes for the lines, 150 or 300 for the circles.
    colour_countdown = int16_t((pc::random_draw(2) + 1) * figure->colour_period);
}

void pick_velocities() {
    const auto half = int16_t(speed_range / 2);
    // Centres the draw on zero: a range of 16 gives -8..7, and 7 gives -3..3. A velocity of 0 is
    // possible and holds that coordinate still until the next pick.
    for (int16_t* v : {&dx1, &dx2, &dy1, &dy2})
        *v = int16_t(pc::random_draw(uint16_t(speed_range)) - half);
    speed_countdown = int16_t((pc::random_draw(figure->speed_draws) + 1) * 2);
}

void draw_figure_set() {
    figure->draw_set(x1, y1, x2, y2, figure_colour);
    // Stores the exact points drawn, since erasing repeats the same drawing in colour 0.
    ring[size_t(ring_position - 1)] = RingSlot{x1, y1, x2, y2};
}

void erase_figure_set() {
    const RingSlot& s = ring[size_t(ring_position - 1)];
    figure->draw_set(s.x1, s.y1, s.x2, s.y2, 0);
}

bool pattern_pass() {
    // Must come before draw_figure_set, which overwrites this same slot.
    erase_figure_set();
    if (colour_countdown == 0) pick_colour();
    if (speed_countdown == 0) pick_velocities();
    step_x(x1, dx1);
    step_x(x2, dx2);
    step_y(y1, dy1);
    step_y(y2, dy2);
    // Now and then two coordinates jump to a midpoint. The mean of two values within the limits is
    // within them too, so no further check is needed.
    if (pc::random_draw(5) == 3) {
        x1 = int16_t((x1 + x2) / 2);
        y2 = int16_t((y1 + y2) / 2);
    }
    draw_figure_set();
    ring_position = ring_position == ring_slots ? 1 : int16_t(ring_position + 1);
    --colour_countdown;
    --speed_countdown;
    // Takes at most one key per pass, and the pass is completed before Esc ends the loop.
    if (pc::key_pressed()) last_key = pc::read_key();
    // Phase 1 adds the five spaces; phase 2 removes the same five and returns to 0. A full cycle
    // takes two periods, 2400 passes for the lines and 700 for the circles.
    if (++message_timer == figure->shift_passes) {
        message_timer = 0;
        ++shift_phase;
        if (shift_phase == 1) {
            message = shift_spaces + message;
        } else if (shift_phase == 2) {
            message.erase(0, shift_length);
            shift_phase = 0;
        }
        draw_message_strip(message);
    }
    return last_key == key_esc;
}

void run_pattern() {
    // Leaves colour_countdown above zero, so the first pass picks velocities but keeps this
    // colour.
    pick_colour();
    while (!pattern_pass()) {
    }
}

void run_saver(const Figure& variant, int argc, char** argv) {
    // Set before anything else, as the stepping, timing and drawing read the variant through this
    // pointer.
    figure = &variant;
    pc::clear_window();
    text_size = 1;
    shift_phase = 0;
    // A message given by the host (a screen saver has no one to type it) skips the entry; in a
    // screen saver's window without one, the message is the one Enter alone gives.
    if (!pc::host_message(message_max, &message))
        message = pc::in_screen_saver_window() ? std::string() : enter_message();
    message_timer = 0;
    start_graphics(argc, argv);
    draw_message_strip(message);
    if (figure->timer_after_strip) message_timer = 0;
    pc::disable_interrupts();
    run_pattern();
    pc::enable_interrupts();
    pc::closegraph();
    pc::restorecrtmode();
}

} // namespace savers
