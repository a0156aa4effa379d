// walkshow, the animated CGA scene: a figure walks left and right across a background picture,
// and before every fifth walk cycle an interlude shows a second picture and switches the CGA
// palette. Esc or Space ends the show with a random dissolve to black.
//
// Pictures: three compressed screen files in the current directory, "qs.cpr" (background,
// buffer A), "walk.cpr" (the sheet of frames and blank pieces, buffer B) and "qsb.cpr"
// (interlude, buffer C), each decoded once at start-up into an image buffer laid out as CGA
// memory (even lines at (L div 2) * 80, odd lines at 0x2000 + (L div 2) * 80).
//
// Compressed format: records, each led by a code byte whose top three bits give its kind:
//   0x00-0x1F end                       0x80-0x9F pattern, 1-byte repeat count r, m bytes
//   0x20-0x3F illegal                   0xA0-0xBF pattern, 2-byte repeat count r, m bytes
//   0x40-0x5F literal, 1-byte count n   0xC0-0xDF short literal of (code & 31) bytes
//   0x60-0x7F literal, 2-byte count n   0xE0-0xFF illegal
// (m = code & 15; two-byte counts low byte first). Output fills the picture column by column:
// output byte k goes to line k mod 200 of byte column k div 200. Decoding stops at an end code,
// when the running 16-bit total reaches 16000 between records, at an illegal code (reported as
// "UNCOMPRESS: Illegal data format count = N"), when the picture is full (a record running past
// it is cut there) or at the end of the data.
//
// Operations are named in capitals as the program's design names them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace walkshow {

constexpr int picture_lines = 200;
constexpr int picture_columns = 80; // byte columns of four pixels
constexpr int picture_bytes = picture_lines * picture_columns;
constexpr size_t image_buffer_bytes = 16392;
constexpr uint32_t odd_bank_offset = 0x2000;

// Offset of line L's first byte in the picture layout, and its address in screen memory.
extern std::array<uint32_t, picture_lines> row_offset;
extern std::array<uint8_t*, picture_lines> screen_row;

// Fills row_offset and screen_row and empties the shape table.
void INIT_ROW_TABLES();

// A compressed file as loaded: the bytes read (size) in a block of size + 2 bytes.
struct PackedBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Reads the whole file (its length taken to 16 bits) into a new block. Returns 1 on success;
// 0 when it cannot be opened or the read delivers nothing, with the reason in *why.
int LOAD_FILE(const char* name, PackedBlock* block, std::string* why);
void FREE_BLOCK(PackedBlock* block);

// What the decoder did: the 16-bit total of the records' counts (as UNCOMPRESS returns it), the
// bytes stored, where it stopped and, for an illegal code, that code and its offset.
struct DecodeReport {
    int16_t total = 0;
    int stored = 0;
    size_t consumed = 0;
    bool illegal = false;
    uint8_t illegal_code = 0;
    size_t illegal_offset = 0;
    bool ran_out = false; // the data ended before an end code or a full picture
};
// Decodes size bytes of records into image (image_buffer_bytes long); writes only the 16000
// picture bytes and reads only the size bytes given. Prints nothing.
DecodeReport cpr_decode(const uint8_t* packed, size_t size, uint8_t* image);
// The program's decoder: cpr_decode, with the illegal-code message on standard output.
int16_t UNCOMPRESS(const PackedBlock& packed, uint8_t* image);

// Shapes: rectangles of whole bytes cut from a picture and drawn opaque into screen memory.
constexpr int max_shapes = 200;
struct Shape {
    uint8_t* data = nullptr; // height lines of width bytes, then 2 bytes not set
    int16_t height = 0;
    int16_t width = 0;
    size_t block_bytes = 0;
};
extern Shape shape_table[max_shapes];
extern uint16_t shape_count;

// Cuts width bytes by height lines at pixel x (byte column x div 4), line y of image into the
// next table entry and returns its index. A full table ends the program with exit code 1 and
// "ERROR: NO MORE ROOM IN SHP TBLS!"; a failed allocation with exit code 1 as well.
int INIT_SHAPE(const uint8_t* image, int x, int y, int width, int height);
// Draws a shape at pixel x, line y: one byte at a time (any width), or in groups of four bytes
// (width div 4 groups a line, read on from where the previous line stopped: only widths that
// are multiples of 4 come out right). Nothing is drawn outside the screen.
void PUT_SHAPE(int index, int x, int y);
void SHOW_SHAPE(int index, int x, int y);
void FREE_SHAPES();

// Copies the picture to the screen in the order of mode 0 (line pairs from the bottom up),
// 1 (byte columns from the right, bottom up), 2 (byte columns from the left, top down) or 3
// (line pairs from the top down), idling pause empty loop passes after each step; any other
// mode copies nothing. Paced by the period machine (platform/period.h).
void WIPE_SCREEN(const uint8_t* image, int mode, int pause);

// The random dissolve: 8000 steps in the order of dissolve_order, each clearing one byte of a
// line in the top half and the same byte of the line 100 lines below.
constexpr int dissolve_steps = 8000;
extern int16_t dissolve_order[dissolve_steps];
void DISSOLVE(int pause);
void SHUFFLE_ORDER(int swaps);

// The scene's generator: state := state * 214013 + 2531011, values 0..32767 (bits 16..30).
void SEED_RANDOM(uint32_t seed);
int RANDOM();

// Thin system services.
void SET_VIDEO_MODE(uint8_t mode); // 4: CGA 320 x 200 four colours; 3: 80 x 25 text
void SET_PALETTE(uint8_t id);      // CGA palette 0 or 1
void FLUSH_KEYBOARD();
// The waiting key's character code (its scan code when that is 0), flushing every key typed;
// 0 when none is waiting.
int POLL_KEY();
// Waits until n timer ticks have passed (also across midnight, when the count wraps to 0).
void WAIT_TICKS(uint32_t n);

// The scene: returns after a stop key (Esc or Space).
void RUN_SCENE();
// Start-up: seeds the generator from the time of day, builds the tables and the dissolve order,
// switches to mode 4 with palette 0, loads and decodes the three pictures. A file that cannot
// be opened or read ends the program in text mode with one line and exit code 1.
void START_SCENE();
// The whole program (start-up, scene, dissolve, exit); does not return.
[[noreturn]] void walkshow_main();

// Prints a message as the program's printf does: on the screen and on standard output.
void say(const std::string& text);

} // namespace walkshow
