// PSF1 console fonts (gzip or plain) arranged in code page 437 order through their Unicode table.
#include "platform/font.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <zlib.h>

#include "platform/video.h"

namespace pc {
namespace {

// Turns PSF1 files into glyph arrays indexed by code page 437 byte. A file is read whole, its
// header and size are checked, and then each glyph is copied to the place of its byte. The two
// public loaders differ in glyph height, and the graphics one also merges glyphs from a second
// font. The accessors load the default files on first use and keep the outcome, good or bad, for
// the rest of the run.
constexpr uint8_t psf1_magic0 = 0x36, psf1_magic1 = 0x04;
constexpr uint8_t psf1_mode512 = 0x01, psf1_modehastab = 0x02, psf1_modeseq = 0x04;
constexpr uint16_t psf1_separator = 0xFFFF, psf1_startseq = 0xFFFE;
constexpr size_t max_font_file_bytes = 1 << 20;

// The whole file, gunzipped if it is compressed (gzread reads plain files as they are).
bool read_font_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    gzFile gz = gzopen(path.c_str(), "rbe");
    if (!gz) {
        *error = "cannot open the font " + path;
        return false;
    }
    out->clear();
    uint8_t buf[4096];
    for (;;) {
        int n = gzread(gz, buf, sizeof buf);
        if (n < 0) {
            gzclose(gz);
            *error = "cannot read the font " + path;
            return false;
        }
        if (n == 0) break;
        out->insert(out->end(), buf, buf + n);
        // The limit counts unpacked bytes and is checked after each block, so the vector passes it
        // by at most one 4096-byte block.
        if (out->size() > max_font_file_bytes) {
            gzclose(gz);
            *error = "the font " + path + " is too large";
            return false;
        }
    }
    gzclose(gz);
    return true;
}

// Reads a PSF1 font of the given glyph height and arranges its glyphs in code page 437 order
// into out (256 * height bytes). by_table[b] tells whether byte b was found through the
// font's Unicode table (a font without a table keeps its own order: false for every byte).
bool load_cp437_glyphs(const std::string& path, size_t height, uint8_t* out,
                       std::array<bool, 256>* by_table, std::string* error) {
    std::vector<uint8_t> data;
    if (!read_font_file(path, &data, error)) return false;
    // The four header bytes are two magic bytes, the mode and the glyph height. These checks all
    // come before the first copy, so on failure out is untouched.
    if (data.size() < 4 || data[0] != psf1_magic0 || data[1] != psf1_magic1) {
        *error = "the font " + path + " is not a PSF1 font";
        return false;
    }
    uint8_t mode = data[2];
    size_t count = (mode & psf1_mode512) ? 512 : 256;
    if (data[3] != height) {
        *error = "the font " + path + " is not 8 x " + std::to_string(height);
        return false;
    }
    size_t glyph_bytes = count * height;
    if (data.size() < 4 + glyph_bytes) {
        *error = "the font " + path + " is cut short";
        return false;
    }
    const uint8_t* bitmaps = data.data() + 4;

    // Unicode character -> glyph number, from the table after the bitmaps.
    std::map<char32_t, size_t> by_unicode;
    // Each glyph has a list of 16-bit little-endian characters ended by 0xFFFF: 41 00 FF FF says
    // that the glyph shows U+0041. A table that stops early just leaves the remaining glyphs
    // without characters.
    if (mode & (psf1_modehastab | psf1_modeseq)) {
        size_t pos = 4 + glyph_bytes;
        for (size_t g = 0; g < count && pos + 1 < data.size(); ++g) {
            bool in_sequence = false;
            while (pos + 1 < data.size()) {
                uint16_t u = uint16_t(data[pos] | data[pos + 1] << 8);
                pos += 2;
                if (u == psf1_separator) break;
                // The flag holds until the separator, so the parts of a sequence are not taken for
                // single characters.
                if (u == psf1_startseq) in_sequence = true; // combining sequences: not used
                // emplace keeps the first entry, so a character listed for two glyphs stays with
                // the lower-numbered one.
                if (!in_sequence) by_unicode.emplace(char32_t(u), g);
            }
        }
    }

    for (int b = 0; b < 256; ++b) {
        char32_t u = cp437_unicode(uint8_t(b));
        // The fallback is the glyph at the byte's own position, used when the font's table does
        // not have the character.
        size_t g = size_t(b);
        if (b == 0 || b == 255) u = U' ';
        uint8_t* dest = out + size_t(b) * height;
        auto it = by_unicode.find(u);
        (*by_table)[size_t(b)] = it != by_unicode.end();
        if (it != by_unicode.end())
            g = it->second;
        else if (b == 0 || b == 255) {
            // The font's own glyph 0 or 255 need not be blank, so without a space in the table the
            // cell is cleared instead.
            std::memset(dest, 0, height);
            continue;
        }
        std::memcpy(dest, bitmaps + g * height, height);
    }
    return true;
}

} // namespace

bool font_load(const std::string& path, TextFont* font, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    std::array<bool, 256> by_table{};
    // The glyphs are written as one run from glyph 0, so the rows of glyphs must lie back to back.
    return load_cp437_glyphs(path, font_height_px, font->glyphs[0].data(), &by_table, error);
}

// If the second font fails to load, the result is false but font already holds the base glyphs.
bool graphics_font_load(const std::string& base_path, const std::string& table_path,
                        GraphicsFont* font, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    std::array<bool, 256> by_table{};
    if (!load_cp437_glyphs(base_path, graphics_font_height_px, font->glyphs[0].data(), &by_table,
                           error))
        return false;
    GraphicsFont table_font;
    if (!load_cp437_glyphs(table_path, graphics_font_height_px, table_font.glyphs[0].data(),
                           &by_table, error))
        return false;
    // by_table now describes the second font, as its load overwrote the first result. Bytes it did
    // not find by character keep the base glyph.
    for (uint8_t b : cp865_differs_from_cp437)
        if (by_table[b]) font->glyphs[b] = table_font.glyphs[b];
    return true;
}

namespace {
std::unique_ptr<TextFont> loaded_font;
std::string load_error;
bool load_tried = false;
} // namespace

const TextFont* text_font() {
    if (!load_tried) {
        // Set before the attempt, so a failed load is not repeated on each call.
        load_tried = true;
        auto f = std::make_unique<TextFont>();
        if (font_load(default_font_path, f.get(), &load_error))
            loaded_font = std::move(f);
        else
            load_error += " (install the Debian package console-data)";
    }
    return loaded_font.get();
}

// Empty until text_font() has tried and failed; failures of graphics_font() are not recorded here.
const std::string& font_error() {
    return load_error;
}

namespace {
std::unique_ptr<GraphicsFont> loaded_graphics_font;
bool graphics_load_tried = false;
} // namespace

const GraphicsFont* graphics_font() {
    if (!graphics_load_tried) {
        graphics_load_tried = true;
        auto f = std::make_unique<GraphicsFont>();
        if (graphics_font_load(default_graphics_font_path, graphics_font_table_path, f.get(),
                               nullptr))
            loaded_graphics_font = std::move(f);
    }
    return loaded_graphics_font.get();
}

} // namespace pc
