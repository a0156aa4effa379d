// The 8 x 16 text-mode font: code page 437 glyphs taken from a Linux console font at run time.
//
// The font is a PSF1 file (optionally gzip-compressed) with a Unicode table, by default Debian's
// /usr/share/consolefonts/default8x16.psf.gz (package console-data). Each code page 437 byte is
// mapped to its Unicode character (cp437_unicode in video.h) and from there, through the font's
// Unicode table, to a glyph; a character the table lacks falls back to the glyph at the byte's
// own position. Byte 0 and 255 show as blanks.
//
//   const TextFont* f = text_font();   // loads once; null when the file cannot be used
//   uint8_t row_bits = f->glyph(0xC9)[y];   // y = 0..15, bit 7 = leftmost pixel
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace pc {

constexpr int font_width_px = 8;
constexpr int font_height_px = 16;

struct TextFont {
    // 256 glyphs in code page 437 order, 16 rows of 8 pixels each.
    std::array<std::array<uint8_t, font_height_px>, 256> glyphs{};
    const uint8_t* glyph(uint8_t ch) const { return glyphs[ch].data(); }
};

// Default font file.
constexpr const char* default_font_path = "/usr/share/consolefonts/default8x16.psf.gz";

// Reads a PSF1 8 x 16 font file (gzip or plain) and arranges its glyphs in code page 437 order.
// Returns false with a reason in *error (missing file, not PSF1, not 8 x 16).
bool font_load(const std::string& path, TextFont* font, std::string* error);

// The text font of this run, loaded from default_font_path on first use. Null when it could not
// be loaded; font_error() then tells why.
const TextFont* text_font();
const std::string& font_error();

// The 8 x 8 font of the graphics modes (the built-in font of the BGI layer, bgi.h), from the same
// Debian package: cp865-8x8 holds its glyphs in code page 865 order, which is code page 437 but
// for three bytes; those three come from cp857-8x8 through its Unicode table.
constexpr int graphics_font_height_px = 8;

struct GraphicsFont {
    // 256 glyphs in code page 437 order, 8 rows of 8 pixels each (bit 7 = leftmost pixel).
    std::array<std::array<uint8_t, graphics_font_height_px>, 256> glyphs{};
    const uint8_t* glyph(uint8_t ch) const { return glyphs[ch].data(); }
};

constexpr const char* default_graphics_font_path = "/usr/share/consolefonts/cp865-8x8.psf.gz";
constexpr const char* graphics_font_table_path = "/usr/share/consolefonts/cp857-8x8.psf.gz";
// The bytes where code page 865 differs from 437 (o and O with a stroke, the currency sign,
// where 437 has the cent sign, the yen sign and the right guillemet).
constexpr uint8_t cp865_differs_from_cp437[] = {0x9B, 0x9D, 0xAF};

// Reads the two files above; false with a reason in *error.
bool graphics_font_load(const std::string& base_path, const std::string& table_path,
                        GraphicsFont* font, std::string* error);

// The graphics font of this run, loaded on first use; null when it could not be loaded.
const GraphicsFont* graphics_font();

} // namespace pc
