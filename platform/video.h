// The emulated monitor: video memory, the current video mode, BIOS video services.
//
// Text mode 3 (80 x 25, 16 colours) keeps its cells in video memory at B800:0000 as the
// adapter does: cell (column c, row r), 0-based, at offset (r * 80 + c) * 2, character byte
// (code page 437) then attribute byte (foreground + 16 * background, bit 7 = bright
// background, no blinking). CGA mode 4 (320 x 200, 4 colours) uses B800:0000..3FFF with the
// interleaved layout (even lines at (y / 2) * 80, odd lines at 0x2000 + (y / 2) * 80, four
// 2-bit pixels per byte, leftmost in bits 7-6).
//
// Further graphics modes (the BGI modes: EGA 640 x 200 / 640 x 350 and VGA 640 x 480 in 16
// colours, ...) are palette-indexed frame buffers with their own size and palette: one byte
// per pixel, reached through graphics_frame().
//
// Programs write video memory directly; the back end finds changes itself when it presents
// (at idle points, at most about 60 times per second, and always before a wait for input).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

constexpr uint32_t video_segment = 0xB800;
constexpr size_t video_memory_size = 0x8000; // 32 KB window at B800:0000

// Text mode 3: 80 columns by 25 rows of two-byte cells (character, attribute).
constexpr int text_columns = 80;
constexpr int text_rows = 25;
constexpr size_t text_bytes = size_t(text_columns) * text_rows * 2;

// The 32 KB of video memory at B800:0000.
uint8_t* video_memory();

enum class VideoKind { text, cga4, indexed };

struct Rgb {
    uint8_t r, g, b;
};

// A palette-indexed frame buffer for the modes that are not CGA memory. Whoever writes it marks
// the rows written and calls video_touched (the BGI layer does): it is presented on the change
// counter alone, and the window reads only the marked rows.
struct GraphicsFrame {
    int width_px = 0, height_px = 0;
    std::vector<uint8_t> pixels;       // width_px * height_px palette indices
    std::vector<uint8_t> rows_written; // 1 for a row written since the display last drew it
    std::array<Rgb, 256> palette{};    // colours shown for indices 0..255
    double pixel_aspect = 1.0;         // width / height of one pixel on a 4:3 monitor
};

// BIOS INT 10h: set video mode (3 = 80 x 25 colour text, 4 = CGA 320 x 200 4 colours; other
// numbers of the indexed modes are set up by set_indexed_mode). Setting a mode clears the
// screen (text: blanks in light grey on black; graphics: colour 0) and homes the cursor.
void bios_set_video_mode(uint8_t mode);
uint8_t bios_video_mode();
// INT 10h AH=0Bh BH=1: CGA palette 0 or 1 in mode 4.
void bios_set_cga_palette(uint8_t palette_id);
// INT 10h AH=0Bh BH=0: background/border colour (0..15; bit 4 = high-intensity foreground set).
void bios_set_background(uint8_t colour);

// Sets up an indexed graphics mode (the BGI modes): its BIOS mode number, size, pixel aspect
// and default palette (the 16 EGA colours, black above); clears it to colour 0.
void set_indexed_mode(uint8_t mode, int width_px, int height_px, double pixel_aspect);
GraphicsFrame& graphics_frame();

VideoKind video_kind();
// The colours the monitor shows now for a pixel value (mode 4: the CGA palette registers as set;
// indexed modes: graphics_frame().palette).
Rgb cga_colour(uint8_t pixel_value);
// The CGA colour state as last set: the palette (0 or 1) of mode 4 and the background/border
// value (0..15, bit 4 = high-intensity foreground set).
uint8_t cga_palette_id();
uint8_t cga_background();
// The Unicode character of a code page 437 byte (control range as its glyphs: 1 = U+263A ...,
// 0 and 255 as blanks).
char32_t cp437_unicode(uint8_t ch);
// The code page 437 byte of a Unicode character, or -1: printable ASCII as itself and the
// characters of bytes 128..255 (255 is U+00A0, the no-break space). The glyphs of the control
// range (U+263A ...) are not mapped back: those bytes are typed as control keys.
int cp437_byte(char32_t u);
// Appends the UTF-8 encoding of a Unicode character.
void append_utf8(std::string& out, char32_t c);
// The 16 standard text colours (CGA RGB values).
Rgb text_colour(uint8_t index);

// Hardware text cursor (absolute, 0-based) and its visibility.
void set_hw_cursor(int column0, int row0);
int hw_cursor_column();
int hw_cursor_row();
void set_cursor_visible(bool visible);
bool cursor_visible();

// Renders the current mode into an RGB picture, one pixel per mode pixel (text mode:
// 640 x 400 with an 8 x 16 font). Used for PNG snapshots and the window back end.
struct Picture {
    int width_px = 0, height_px = 0;
    std::vector<Rgb> pixels;
};
Picture render_picture();

// Counts every change of video state, so back ends can skip unchanged frames cheaply.
// Programs writing text or CGA memory directly need not call it; there it is a hint, not a
// guarantee.
void video_touched();
uint64_t video_generation();

} // namespace pc
