// Video state: the 32 KB at B800, the mode, CGA colour registers, the indexed frame of the
// BGI modes, the hardware cursor and the change counter; also the code page 437 table.
#include "platform/video.h"

#include <algorithm>
#include <cstring>

#include "platform/bios.h"

namespace pc {
namespace {

// Keeps the emulated video adapter's state in variables that the setters change and a display
// reads back. A mode set chooses where the picture lives: text and cga4 screens are bytes in
// memory, an indexed screen is the pixels in frame. Setters that alter the picture also step the
// change counter, which a presenter compares with the value it last saw; bytes written through the
// pointer from video_memory() do not step it. The code page functions at the end translate between
// screen bytes and Unicode and use none of this state.
uint8_t memory[video_memory_size];
uint8_t mode = 3;
VideoKind kind = VideoKind::text;
uint8_t palette_id = 1;
uint8_t background = 0;
GraphicsFrame frame;
int cursor_col = 0, cursor_row = 0;
bool cursor_shown = true;
// Starts at 1 so that a presenter whose remembered value starts at 0 sees a change at once.
uint64_t generation = 1;
bool memory_ready = false;

// A cell is a character byte followed by its attribute; 0x07 is light grey on black. The whole
// array is filled, not just the 80 * 25 * 2 = 4000 bytes of one screen.
void clear_text() {
    for (size_t i = 0; i + 1 < video_memory_size; i += 2) {
        memory[i] = ' ';
        memory[i + 1] = 0x07;
    }
}

// Blanks the array on first use, since zeroed cells would be black on black. Both video_memory()
// and a BIOS mode set come through here, and later calls must leave the contents alone.
void ensure_memory() {
    if (memory_ready) return;
    memory_ready = true;
    clear_text();
}

// Indexed by the 4-bit colour number: bit 0 adds blue, bit 1 green, bit 2 red, and bit 3 raises
// each part by 0x55. So 12 (8 + 4) is FF 55 55. Colour 6 breaks the pattern: its green is 0x55,
// which makes brown instead of dark yellow.
constexpr Rgb ega_palette[16] = {
    {0, 0, 0},          {0, 0, 0xAA},       {0, 0xAA, 0},       {0, 0xAA, 0xAA},
    {0xAA, 0, 0},       {0xAA, 0, 0xAA},    {0xAA, 0x55, 0},    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

constexpr char32_t cp437_table[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U' ',
};
// An entry dropped or added by mistake would shift those after it; these fixed points turn such a
// shift into a compile error.
static_assert(cp437_table[0x7F] == U'\u2302' && cp437_table[0xFE] == U'\u25A0' &&
              cp437_table[0xFF] == U' ');

} // namespace

uint8_t* video_memory() {
    ensure_memory();
    return memory;
}

// Numbers other than 4, 5 and 6 give a text screen. The clearing differs by kind, because zero
// bytes are background pixels in graphics, while text needs blanks with a visible attribute.
void bios_set_video_mode(uint8_t new_mode) {
    ensure_memory();
    mode = new_mode;
    if (new_mode == 4 || new_mode == 5 || new_mode == 6) {
        kind = VideoKind::cga4;
        std::memset(memory, 0, video_memory_size);
        palette_id = 1;
        background = 0;
    } else {
        kind = VideoKind::text;
        clear_text();
    }
    // Replaces the contents, not the object: a reference from graphics_frame() stays valid, but
    // pointers into its old pixels do not.
    frame = GraphicsFrame{};
    cursor_col = cursor_row = 0;
    cursor_shown = true; // the BIOS sets the default cursor shape with the mode
    bda_write8(0x49, new_mode);
    // One 16-bit write clears both the column at 0x50 and the row at 0x51.
    bda_write16(0x50, 0);
    video_touched();
}

uint8_t bios_video_mode() {
    return mode;
}

void bios_set_cga_palette(uint8_t id) {
    palette_id = id & 1;
    video_touched();
}

void bios_set_background(uint8_t colour) {
    // Keeps the low five bits, so 0x2F is stored as 0x0F.
    background = colour & 0x1F;
    video_touched();
}

uint8_t cga_palette_id() {
    return palette_id;
}
uint8_t cga_background() {
    return background;
}

// Negative sizes become 0 and give an empty frame. The text and CGA bytes in memory are left as
// they were.
void set_indexed_mode(uint8_t new_mode, int width_px, int height_px, double pixel_aspect) {
    mode = new_mode;
    kind = VideoKind::indexed;
    frame = GraphicsFrame{};
    frame.width_px = std::max(0, width_px);
    frame.height_px = std::max(0, height_px);
    frame.pixels.assign(size_t(frame.width_px) * size_t(frame.height_px), 0);
    // Each row starts marked as written, so the blank frame counts as new from top to bottom.
    frame.rows_written.assign(size_t(frame.height_px), 1);
    std::copy(std::begin(ega_palette), std::end(ega_palette), frame.palette.begin());
    // The comparison is also false for NaN, which therefore becomes 1.0 just as zero and negative
    // values do.
    frame.pixel_aspect = pixel_aspect > 0 ? pixel_aspect : 1.0;
    cursor_col = cursor_row = 0;
    bda_write8(0x49, new_mode);
    video_touched();
}

GraphicsFrame& graphics_frame() {
    return frame;
}

VideoKind video_kind() {
    return kind;
}

char32_t cp437_unicode(uint8_t ch) {
    return cp437_table[ch];
}

// Searches the table backwards from character to byte, for example U+00E9 gives 0x82. Printable
// ASCII maps to itself without a search. Bytes below 32 and 0x7F are not searched, so their
// picture characters give -1, as does a character the page lacks.
int cp437_byte(char32_t u) {
    if (u >= 32 && u < 127) return int(u);
    if (u == U'\u00A0') return 0xFF; // shown as a blank
    for (int b = 128; b < 0xFF; ++b)
        if (cp437_table[b] == u) return b;
    return -1;
}

// The lead byte tells the length and each later byte carries six bits. U+2588 takes the three-byte
// branch and becomes E2 96 88.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Positions count from 0 and are clamped to the 80 x 25 screen, so column 100 becomes 79.
void set_hw_cursor(int column0, int row0) {
    cursor_col = std::clamp(column0, 0, 79);
    cursor_row = std::clamp(row0, 0, 24);
    bda_write8(0x50, uint8_t(cursor_col));
    bda_write8(0x51, uint8_t(cursor_row));
    video_touched();
}

int hw_cursor_column() {
    return cursor_col;
}
int hw_cursor_row() {
    return cursor_row;
}

void set_cursor_visible(bool visible) {
    // Only a real change is counted, so repeating the same setting does not cause another present.
    if (cursor_shown != visible) video_touched();
    cursor_shown = visible;
}

bool cursor_visible() {
    return cursor_shown;
}

void video_touched() {
    ++generation;
}
uint64_t video_generation() {
    return generation;
}

} // namespace pc
