// The shape table and the drawing into screen memory: shapes, wipes and the dissolve.
#include <algorithm>
#include <new>

#include "platform/exit.h"
#include "platform/period.h"
#include "platform/video.h"
#include "scene/walkshow.h"

namespace walkshow {

// Cuts rectangles of bytes out of a decoded picture, draws them by index, and runs the full-screen
// wipes and the dissolve. INIT_SHAPE stores each cut in a heap block owned by the table until
// FREE_SHAPES. Shape drawing and the dissolve go through screen_byte, while the wipes copy by
// offset into video memory. row_offset and screen_row must be filled before cutting, drawing or
// dissolving, and SHUFFLE_ORDER must run before DISSOLVE, since an all-zero order clears the same
// two bytes at each step.
Shape shape_table[max_shapes];
uint16_t shape_count = 0;
int16_t dissolve_order[dissolve_steps];

namespace {

uint32_t random_state = 0;

// Screen byte at byte column c of line l, or null outside the screen.
uint8_t* screen_byte(int line, int column) {
    if (line < 0 || line >= picture_lines || column < 0 || column >= picture_columns)
        return nullptr;
    return screen_row[size_t(line)] + column;
}

// Pixel x to byte column, dropping the remainder toward zero as the division does.
int byte_column(int x) {
    // Pixels -3 to 3 all land in column 0, and -4 is the first to give -1.
    return x / 4;
}

} // namespace

int INIT_SHAPE(const uint8_t* image, int x, int y, int width, int height) {
    if (shape_count == max_shapes) {
        say("ERROR: NO MORE ROOM IN SHP TBLS!\n");
        pc::halt(1);
    }
    // The block is width x height + 2 bytes, the product taken in 16 bits.
    size_t bytes = size_t(uint16_t(width * height)) + 2;
    // A 300 by 300 request wraps from 90000 to 24464, so the fill loop is bounded by the block
    // size as well as by height and width.
    uint8_t* block = new (std::nothrow) uint8_t[bytes];
    if (!block) {
        say("Error: INIT_SHAPE ( _fmalloc returned NULL )\n");
        pc::halt(1);
    }
    Shape& s = shape_table[shape_count];
    s.data = block;
    s.height = int16_t(height);
    s.width = int16_t(width);
    s.block_bytes = bytes;
    int c = byte_column(x);
    size_t out = 0;
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width && out + 2 < bytes; ++j) {
            int line = y + i, column = c + j;
            bool inside =
                line >= 0 && line < picture_lines && column >= 0 && column < picture_columns;
            // Positions outside the picture store 0 instead of being skipped, so later bytes keep
            // their place in the block.
            block[out++] = inside ? image[row_offset[size_t(line)] + size_t(column)] : 0;
        }
    return shape_count++;
}

void PUT_SHAPE(int index, int x, int y) {
    if (index < 0 || index >= shape_count) return;
    const Shape& s = shape_table[index];
    int c = byte_column(x);
    // Leaves out the block's last two bytes, which INIT_SHAPE never sets.
    size_t in = 0, usable = s.block_bytes - 2;
    for (int i = 0; i < s.height; ++i)
        for (int j = 0; j < s.width && in < usable; ++j, ++in)
            if (uint8_t* p = screen_byte(y + i, c + j)) *p = s.data[in];
    pc::video_touched();
}

void SHOW_SHAPE(int index, int x, int y) {
    if (index < 0 || index >= shape_count) return;
    const Shape& s = shape_table[index];
    // Width 10 gives two groups, so the second line starts at block byte 8, not 10.
    int c = byte_column(x), groups = s.width / 4;
    size_t in = 0, usable = s.block_bytes - 2;
    for (int i = 0; i < s.height; ++i)
        for (int g = 0; g < groups; ++g)
            for (int k = 0; k < 4 && in < usable; ++k, ++in)
                if (uint8_t* p = screen_byte(y + i, c + 4 * g + k)) *p = s.data[in];
    pc::video_touched();
}

void FREE_SHAPES() {
    for (int i = 0; i < shape_count; ++i) {
        delete[] shape_table[i].data;
        // Clears the pointer and sizes along with the block, so no entry refers to freed memory.
        shape_table[i] = Shape{};
    }
    shape_count = 0;
}

namespace {

// One step of a wipe: bytes moved, then the empty loop.
void wipe_step_done(int bytes, int pause) {
    pc::video_touched();
    pc::period_cga_bytes(uint64_t(bytes));
    // A negative pause is raised to 0 first; the unsigned cast would otherwise make it a huge
    // count.
    pc::period_passes(uint64_t(std::max(pause, 0)));
}

void copy_line_pair(const uint8_t* image, int r, int pause) {
    uint8_t* screen = pc::video_memory();
    size_t even = size_t(r) * picture_columns, odd = odd_bank_offset + even;
    std::copy_n(image + even, picture_columns, screen + even);
    std::copy_n(image + odd, picture_columns, screen + odd);
    wipe_step_done(2 * picture_columns, pause);
}

void copy_column(const uint8_t* image, int c, bool bottom_up, int pause) {
    uint8_t* screen = pc::video_memory();
    for (int k = 0; k < picture_lines / 2; ++k) {
        // Only the order of the pairs reverses; within a pair the even line is still copied first.
        int r = bottom_up ? picture_lines / 2 - 1 - k : k;
        size_t even = size_t(r) * picture_columns + size_t(c), odd = odd_bank_offset + even;
        screen[even] = image[even];
        screen[odd] = image[odd];
    }
    wipe_step_done(picture_lines, pause);
}

} // namespace

void WIPE_SCREEN(const uint8_t* image, int mode, int pause) {
    switch (mode) {
    case 0:
        for (int r = picture_lines / 2 - 1; r >= 0; --r)
            copy_line_pair(image, r, pause);
        break;
    case 1:
        for (int c = picture_columns - 1; c >= 0; --c)
            copy_column(image, c, true, pause);
        break;
    case 2:
        for (int c = 0; c < picture_columns; ++c)
            copy_column(image, c, false, pause);
        break;
    case 3:
        for (int r = 0; r < picture_lines / 2; ++r)
            copy_line_pair(image, r, pause);
        break;
    default:
        return;
    }
    pc::period_settle();
}

void DISSOLVE(int pause) {
    for (int i = 0; i < dissolve_steps; ++i) {
        int v = dissolve_order[i];
        if (v < 0 || v >= dissolve_steps) continue;
        int line = v / picture_columns, column = v % picture_columns;
        *screen_byte(line, column) = 0;
        *screen_byte(line + picture_lines / 2, column) = 0;
        pc::video_touched();
        pc::period_cga_bytes(2);
        pc::period_passes(uint64_t(std::max(pause, 0)));
    }
    pc::period_settle();
}

void SEED_RANDOM(uint32_t seed) {
    random_state = seed;
}

int RANDOM() {
    // Unsigned arithmetic wraps modulo 2^32. From seed 0 the state becomes 2531011 and the first
    // value returned is 38.
    random_state = random_state * 214013u + 2531011u;
    return int(random_state >> 16 & 0x7FFF);
}

void SHUFFLE_ORDER(int swaps) {
    // Starting from 0 to 7999 and only swapping keeps each value present exactly once, so DISSOLVE
    // clears the whole picture whatever the number of swaps.
    for (int i = 0; i < dissolve_steps; ++i)
        dissolve_order[i] = int16_t(i);
    for (int n = 0; n < swaps; ++n) {
        int p = RANDOM() % dissolve_steps;
        int q = RANDOM() % dissolve_steps;
        std::swap(dissolve_order[p], dissolve_order[q]);
    }
}

} // namespace walkshow
