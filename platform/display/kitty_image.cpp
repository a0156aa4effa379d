// Kitty graphics pictures (kitty, WezTerm, Konsole, Ghostty): the picture at its final size as
// RGB, deflated, in base64 chunks of 4096 characters. Every picture is image 1 at placement 1,
// so a new one takes the old one's place; the cursor stays where it is and the terminal sends
// no answers (they would arrive as keys).
#include <string>
#include <vector>
#include <zlib.h>

#include "platform/display/terminal_image.h"

namespace pc {
namespace {

constexpr size_t chunk_chars = 4096;

void append_base64(std::string& out, const uint8_t* data, size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += digits[v & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0);
        out += digits[v >> 18];
        out += digits[v >> 12 & 63];
        out += i + 1 < n ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
}

struct KittyImage final : TerminalImage {
    std::vector<uint8_t> rgb_, packed_;
    std::string text_;

    void encode(const IndexedFrame& f, int scale, std::string& out) override {
        size_t w = size_t(f.width_px) * size_t(scale), h = size_t(f.height_px) * size_t(scale);
        rgb_.resize(w * h * 3);
        uint8_t* at = rgb_.data();
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* row = f.pixels.data() + y / size_t(scale) * size_t(f.width_px);
            for (int x = 0; x < f.width_px; ++x) {
                const Rgb& c = f.palette[row[x]];
                for (int i = 0; i < scale; ++i) {
                    *at++ = c.r;
                    *at++ = c.g;
                    *at++ = c.b;
                }
            }
        }
        uLongf packed_size = compressBound(uLong(rgb_.size()));
        packed_.resize(packed_size);
        bool deflated =
            compress2(packed_.data(), &packed_size, rgb_.data(), uLong(rgb_.size()), 1) == Z_OK;
        text_.clear();
        if (deflated)
            append_base64(text_, packed_.data(), packed_size);
        else
            append_base64(text_, rgb_.data(), rgb_.size());
        std::string head = "\033_Ga=T,f=24,i=1,p=1,q=2,C=1,s=" + std::to_string(w) +
                           ",v=" + std::to_string(h) + (deflated ? ",o=z" : "");
        for (size_t at_char = 0; at_char < text_.size() || at_char == 0; at_char += chunk_chars) {
            bool last = at_char + chunk_chars >= text_.size();
            out += at_char == 0 ? head + "," : std::string("\033_G");
            out += last ? "m=0;" : "m=1;";
            out.append(text_, at_char, chunk_chars);
            out += "\033\\";
        }
    }

    std::string remove() const override { return "\033_Ga=d,d=I,i=1,q=2\033\\"; }
};

} // namespace

std::unique_ptr<TerminalImage> make_kitty_image() {
    return std::make_unique<KittyImage>();
}

} // namespace pc
