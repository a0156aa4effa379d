// The scene: start-up, the walk cycles with their interludes, the stop keys and the exit.
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/video.h"
#include "scene/walkshow.h"

namespace walkshow {
namespace {

constexpr int esc_key = 27, space_key = 32;
constexpr int figure_line = 137;
constexpr int start_x = 262;
constexpr int frames = 10;
constexpr int steps_per_walk = 26;
constexpr int step_px = 8;
constexpr int interlude_every = 4; // cycles between interludes
constexpr int interlude_pause_passes = 101;

struct Cut {
    int x, y, width, height;
};
// The frame sheet: right-facing frames R0..R9, left-facing L0..L9, blank pieces E1..E3.
constexpr Cut right_cuts[frames] = {
    {0, 0, 12, 42},   {48, 0, 12, 42},  {96, 0, 12, 42}, {144, 0, 8, 42}, {176, 0, 8, 42},
    {208, 0, 12, 42}, {256, 0, 12, 42}, {0, 42, 12, 42}, {48, 42, 8, 42}, {80, 42, 8, 42}};
constexpr Cut left_cuts[frames] = {
    {256, 84, 12, 42}, {208, 84, 12, 42}, {160, 84, 12, 42},  {128, 84, 8, 42},  {96, 84, 8, 42},
    {48, 84, 12, 42},  {0, 84, 12, 42},   {268, 126, 12, 42}, {236, 126, 8, 42}, {204, 126, 8, 42}};
constexpr Cut blank_cut = {115, 42, 0, 42}; // widths 1, 2 and 3

// Trailing edge of the walk to the left, by the frame on screen: blank piece (1..3 bytes wide,
// 0 for none) and its offset from x in pixels.
struct Erase {
    int width, offset;
};
constexpr Erase erase_table[frames] = {{0, 0},  {0, 0}, {3, 24}, {2, 23}, {0, 0},
                                       {1, 39}, {0, 0}, {3, 24}, {1, 24}, {0, 0}};

bool is_stop_key(int key) {
    return key == esc_key || key == space_key;
}

std::vector<uint8_t> image_a, image_b, image_c;

// Ends the program on a file that cannot be used: back in text mode, one line, exit code 1.
[[noreturn]] void file_failure(const std::string& why) {
    SET_VIDEO_MODE(3);
    say(std::string("walkshow") + ": " + why + "\n");
    pc::halt(1);
}

} // namespace

void SET_VIDEO_MODE(uint8_t mode) {
    if (mode == 3)
        pc::text_mode_co80();
    else
        pc::bios_set_video_mode(mode);
}

void SET_PALETTE(uint8_t id) {
    pc::bios_set_cga_palette(id);
}

void FLUSH_KEYBOARD() {
    pc::bios_flush_keys();
}

int POLL_KEY() {
    if (!pc::bios_key_available()) return 0;
    uint16_t word = pc::bios_peek_key();
    int key = word & 0xFF;
    if (key == 0) key = word >> 8;
    if (key > 0) FLUSH_KEYBOARD();
    return key;
}

void WAIT_TICKS(uint32_t n) {
    uint32_t start = pc::bios_ticks();
    for (;;) {
        uint32_t now = pc::bios_ticks();
        // Past midnight the count starts again from 0: count the ticks up to the wrap as well.
        uint32_t passed = now >= start ? now - start : now + pc::ticks_per_day - start;
        if (passed >= n) return;
    }
}

void RUN_SCENE() {
    int right[frames], left[frames], blank[4] = {-1, 0, 0, 0};
    const uint8_t* sheet = image_b.data();
    for (int f = 0; f < frames; ++f)
        right[f] = INIT_SHAPE(sheet, right_cuts[f].x, right_cuts[f].y, right_cuts[f].width,
                              right_cuts[f].height);
    WIPE_SCREEN(image_a.data(), 0, 6);
    for (int f = 0; f < frames; ++f)
        left[f] = INIT_SHAPE(sheet, left_cuts[f].x, left_cuts[f].y, left_cuts[f].width,
                             left_cuts[f].height);
    for (int w = 1; w <= 3; ++w)
        blank[w] = INIT_SHAPE(sheet, blank_cut.x, blank_cut.y, w, blank_cut.height);

    int x = start_x, frame = 0, cycles = 0, key = 0;
    uint8_t palette_toggle = 1;
    SHOW_SHAPE(left[0], x, figure_line);
    while (!is_stop_key(key)) {
        key = POLL_KEY();
        if (cycles >= interlude_every) {
            WIPE_SCREEN(image_c.data(), 2, 2);
            SET_VIDEO_MODE(4);
            SET_PALETTE(palette_toggle);
            palette_toggle = palette_toggle ? 0 : 1;
            for (int pass = 0; pass < interlude_pause_passes; ++pass) {
                key = POLL_KEY();
                WAIT_TICKS(1);
                if (is_stop_key(key)) break;
            }
            if (!is_stop_key(key)) WIPE_SCREEN(image_a.data(), 1, 1);
            cycles = 0;
        } else {
            ++cycles;
        }
        if (!is_stop_key(key)) {
            for (int step = 0; step < steps_per_walk; ++step) {
                if (x > 31) {
                    const Erase& e = erase_table[frame];
                    if (e.width) PUT_SHAPE(blank[e.width], x + e.offset, figure_line);
                    frame = (frame + 1) % frames;
                    x -= step_px;
                    SHOW_SHAPE(left[frame], x, figure_line);
                }
                WAIT_TICKS(2);
            }
        }
        if (!is_stop_key(key)) {
            for (int step = 0; step < steps_per_walk; ++step) {
                if (x < 260) {
                    PUT_SHAPE(blank[2], x, figure_line);
                    frame = (frame + 1) % frames;
                    x += step_px;
                    SHOW_SHAPE(right[frame], x, figure_line);
                }
                WAIT_TICKS(2);
            }
        }
    }
}

void START_SCENE() {
    pc::TimeOfDay now = pc::time_of_day();
    SEED_RANDOM(uint32_t(now.hundredths) * 10);
    INIT_ROW_TABLES();
    SHUFFLE_ORDER(dissolve_steps);
    SET_VIDEO_MODE(4);
    SET_PALETTE(0);
    // Cleared, so that a picture whose data stops early shows black where it ends.
    image_a.assign(image_buffer_bytes, 0);
    image_b.assign(image_buffer_bytes, 0);
    image_c.assign(image_buffer_bytes, 0);

    const char* names[3] = {"qs.cpr", "walk.cpr", "qsb.cpr"};
    PackedBlock packed[3];
    for (int i = 0; i < 3; ++i) {
        std::string why;
        // From the current folder, or the pictures installed with the suite when it has none.
        if (!LOAD_FILE(pc::sample_file(names[i]).c_str(), &packed[i], &why)) {
            for (PackedBlock& p : packed)
                FREE_BLOCK(&p);
            file_failure(why);
        }
    }
    std::vector<uint8_t>* images[3] = {&image_a, &image_b, &image_c};
    for (int i = 0; i < 3; ++i) {
        UNCOMPRESS(packed[i], images[i]->data());
        FREE_BLOCK(&packed[i]);
    }
}

void walkshow_main() {
    START_SCENE();
    RUN_SCENE();
    DISSOLVE(0);
    SET_VIDEO_MODE(3);
    image_a.clear();
    image_b.clear();
    image_c.clear();
    FREE_SHAPES();
    pc::halt(0);
}

} // namespace walkshow
