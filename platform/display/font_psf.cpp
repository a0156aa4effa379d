// PSF1 console fonts (gzip or plain) arranged in code page 437 order through their Unicode table.
#include "platform/font.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <zlib.h>

#include "platform/video.h"

namespace pc {
namespace {

constexpr uint8_t psf1_magic0 = 0x36, psf1_magic1 = 0x04;
constexpr uint8_t psf1_mode512 = 0x01, psf1_modehastab = 0x02, psf1_modeseq = 0x04;
constexpr uint16_t psf1_separator = 0xFFFF, psf1_startseq = 0xFFFE;
constexpr size_t max_font_file_bytes = 1 << 20;

// The whole file, gunzipped if it is compressed (gzread reads plain files as they are).
bool read_font_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    gzFile gz = gzopen(path.c_str(), "rb");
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
        if (out->size() > max_font_file_bytes) {
            gzclose(gz);
            *error = "the font " + path + " is too large";
            return false;
        }
    }
    gzclose(gz);
    return true;
}

} // namespace

bool font_load(const std::string& path, TextFont* font, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    std::vector<uint8_t> data;
    if (!read_font_file(path, &data, error)) return false;
    if (data.size() < 4 || data[0] != psf1_magic0 || data[1] != psf1_magic1) {
        *error = "the font " + path + " is not a PSF1 font";
        return false;
    }
    uint8_t mode = data[2];
    size_t height = data[3];
    size_t count = (mode & psf1_mode512) ? 512 : 256;
    if (height != font_height_px) {
        *error = "the font " + path + " is not 8 x 16";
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
    if (mode & (psf1_modehastab | psf1_modeseq)) {
        size_t pos = 4 + glyph_bytes;
        for (size_t g = 0; g < count && pos + 1 < data.size(); ++g) {
            bool in_sequence = false;
            while (pos + 1 < data.size()) {
                uint16_t u = uint16_t(data[pos] | data[pos + 1] << 8);
                pos += 2;
                if (u == psf1_separator) break;
                if (u == psf1_startseq) in_sequence = true; // combining sequences: not used
                if (!in_sequence) by_unicode.emplace(char32_t(u), g);
            }
        }
    }

    for (int b = 0; b < 256; ++b) {
        char32_t u = cp437_unicode(uint8_t(b));
        size_t g = size_t(b);
        if (b == 0 || b == 255) u = U' ';
        auto it = by_unicode.find(u);
        if (it != by_unicode.end())
            g = it->second;
        else if (b == 0 || b == 255) {
            font->glyphs[size_t(b)].fill(0);
            continue;
        }
        std::memcpy(font->glyphs[size_t(b)].data(), bitmaps + g * height, height);
    }
    return true;
}

namespace {
std::unique_ptr<TextFont> loaded_font;
std::string load_error;
bool load_tried = false;
} // namespace

const TextFont* text_font() {
    if (!load_tried) {
        load_tried = true;
        auto f = std::make_unique<TextFont>();
        if (font_load(default_font_path, f.get(), &load_error))
            loaded_font = std::move(f);
        else
            load_error += " (install the Debian package console-data)";
    }
    return loaded_font.get();
}

const std::string& font_error() {
    return load_error;
}

} // namespace pc
