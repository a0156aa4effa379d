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

} // namespace pc
