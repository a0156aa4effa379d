// Sixel pictures (xterm, foot, mlterm, WezTerm, Windows Terminal): the mode's palette indices
// are the sixel colour registers, so no colour is dithered or mixed; every band of six lines
// sends each colour it uses once, its columns run-length encoded.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/display/terminal_image.h"

namespace pc {
namespace {

void append_number(std::string& out, int n) {
    out += std::to_string(n);
}

// One colour's sixels along a band: runs of equal sixels, each source pixel scale columns wide;
// the blank run at the end is left out.
void append_runs(std::string& out, const uint8_t* bits, int width, int scale) {
    int end = width;
    while (end > 0 && bits[end - 1] == 0)
        --end;
    for (int x = 0; x < end;) {
        int run = 1;
        while (x + run < end && bits[x + run] == bits[x])
            ++run;
        int columns = run * scale;
        char c = char(63 + bits[x]);
        if (columns > 3) {
            out += '!';
            append_number(out, columns);
            out += c;
        } else {
            out.append(size_t(columns), c);
        }
        x += run;
    }
}

struct SixelImage final : TerminalImage {
    std::vector<uint8_t> bits_;         // per colour slot: the band's sixel of each source column
    std::array<int, 256> slot_of_{};    // colour -> slot in this band, or -1
    std::vector<uint8_t> band_colours_; // colours of this band, in first-seen order

    void encode(const IndexedFrame& f, int scale, std::string& out) override {
        int w = f.width_px, h = f.height_px, full_h = h * scale;
        // P2 = 1: the picture covers its area whole; "1;1: square pixels, then the size.
        out += "\033P0;1;0q\"1;1;";
        append_number(out, w * scale);
        out += ';';
        append_number(out, full_h);
        std::array<bool, 256> used{};
        for (uint8_t i : f.pixels)
            used[i] = true;
        for (int i = 0; i < 256; ++i) {
            if (!used[size_t(i)]) continue;
            const Rgb& c = f.palette[size_t(i)];
            out += '#';
            append_number(out, i);
            out += ";2;";
            append_number(out, (c.r * 100 + 127) / 255);
            out += ';';
            append_number(out, (c.g * 100 + 127) / 255);
            out += ';';
            append_number(out, (c.b * 100 + 127) / 255);
        }
        slot_of_.fill(-1);
        for (int top = 0; top < full_h; top += 6) {
            band_colours_.clear();
            int lines = std::min(6, full_h - top);
            for (int line = 0; line < lines; ++line) {
                const uint8_t* row = f.pixels.data() + size_t((top + line) / scale) * size_t(w);
                for (int x = 0; x < w; ++x) {
                    uint8_t c = row[x];
                    if (slot_of_[c] < 0) {
                        slot_of_[c] = int(band_colours_.size());
                        band_colours_.push_back(c);
                        size_t need = band_colours_.size() * size_t(w);
                        if (bits_.size() < need) bits_.resize(need);
                        std::fill_n(bits_.begin() + ptrdiff_t(need) - w, w, uint8_t(0));
                    }
                    bits_[size_t(slot_of_[c]) * size_t(w) + size_t(x)] |= uint8_t(1 << line);
                }
            }
            for (size_t s = 0; s < band_colours_.size(); ++s) {
                if (s > 0) out += '$'; // back to the band's start for the next colour
                out += '#';
                append_number(out, band_colours_[s]);
                append_runs(out, bits_.data() + s * size_t(w), w, scale);
                slot_of_[band_colours_[s]] = -1;
            }
            if (top + 6 < full_h) out += '-';
        }
        out += "\033\\";
    }
};

} // namespace

std::unique_ptr<TerminalImage> make_sixel_image() {
    return std::make_unique<SixelImage>();
}

} // namespace pc
