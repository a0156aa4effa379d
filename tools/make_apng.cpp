// make_apng: joins PNG frames of one size into an animated PNG (APNG) that shows each frame for
// DELAY_MS and loops; the README's animations are made from headless snapshots with it.
//   make_apng OUT.png DELAY_MS FRAME.png...
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/png.h"

namespace {

// Builds the complete animation in memory and opens the output only after every frame has been
// read and compressed, so a bad frame leaves an existing file alone. main appends the signature
// and then the chunks in order: header, animation control, and for each frame a control chunk
// followed by its pixels. The put functions write numbers high byte first, as PNG requires, and
// chunk adds the length and checksum. The first frame sets the size that the others must match.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// A chunk: length, type, data, CRC of type and data.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    // The length counts the data alone: an IHDR with 13 data bytes has length 13 but takes 25
    // bytes in the file.
    put32(out, uint32_t(data.size()));
    // type must have at least four characters. It is joined to the data so that one crc32 call
    // covers both.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// The frame's rows, each after filter byte 0, deflated.
bool deflate_frame(const pc::Picture& pic, std::vector<uint8_t>* out) {
    std::vector<uint8_t> raw;
    // One filter byte and three colour bytes per pixel in each row: 320 x 200 needs 200 * 961 =
    // 192200 bytes.
    raw.reserve(size_t(pic.height_px) * (1 + size_t(pic.width_px) * 3));
    for (int y = 0; y < pic.height_px; ++y) {
        raw.push_back(0);
        for (int x = 0; x < pic.width_px; ++x) {
            const pc::Rgb& p = pic.pixels[size_t(y) * size_t(pic.width_px) + size_t(x)];
            raw.insert(raw.end(), {p.r, p.g, p.b});
        }
    }
    // size goes in as the room available, enough for data that does not compress, and comes back
    // as the length used; the second resize cuts the buffer to it.
    uLongf size = compressBound(uLong(raw.size()));
    out->resize(size);
    if (compress2(out->data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
    out->resize(size);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_apng OUT.png DELAY_MS FRAME.png...\n");
        return 2;
    }
    int delay_ms = std::atoi(argv[2]);
    // atoi gives 0 for text that is not a number, so that is refused here too. The upper limit is
    // what the 16-bit delay field can hold.
    if (delay_ms <= 0 || delay_ms > 65535) {
        std::fprintf(stderr, "make_apng: DELAY_MS must be 1..65535\n");
        return 2;
    }
    std::vector<pc::Picture> frames;
    for (int i = 3; i < argc; ++i) {
        pc::Picture pic;
        std::string error;
        if (!pc::png_read(argv[i], &pic, &error)) {
            std::fprintf(stderr, "make_apng: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
        if (!frames.empty() &&
            (pic.width_px != frames[0].width_px || pic.height_px != frames[0].height_px)) {
            std::fprintf(stderr, "make_apng: %s: not the size of the first frame\n", argv[i]);
            return 1;
        }
        frames.push_back(std::move(pic));
    }
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> data;
    put32(data, uint32_t(frames[0].width_px));
    put32(data, uint32_t(frames[0].height_px));
    data.insert(data.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no interlace
    chunk(out, "IHDR", data);
    data.clear();
    // The frame count must equal the number of fcTL chunks written below, and acTL has to come
    // before the first IDAT.
    put32(data, uint32_t(frames.size()));
    put32(data, 0); // loops for ever
    chunk(out, "acTL", data);
    // fcTL and fdAT chunks draw on this one counter and must be numbered without gaps in file
    // order. Three frames use 0 for the first, 1 and 2 for the second, 3 and 4 for the third.
    uint32_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        data.clear();
        put32(data, sequence++);
        put32(data, uint32_t(frames[i].width_px));
        put32(data, uint32_t(frames[i].height_px));
        // The x and y offsets, 0 because each frame fills the whole canvas.
        put32(data, 0);
        put32(data, 0);
        // The delay is a fraction of a second, so a denominator of 1000 makes the numerator
        // milliseconds.
        put16(data, uint16_t(delay_ms));
        put16(data, 1000);
        data.insert(data.end(), {0, 0}); // each frame replaces the whole picture
        chunk(out, "fcTL", data);
        std::vector<uint8_t> image;
        if (!deflate_frame(frames[i], &image)) {
            std::fprintf(stderr, "make_apng: cannot compress frame %zu\n", i + 1);
            return 1;
        }
        // The first frame goes into an ordinary IDAT, so a viewer that knows nothing of APNG shows
        // it as a still picture. Later frames carry the same kind of compressed data behind a
        // sequence number.
        if (i == 0) {
            chunk(out, "IDAT", image);
        } else {
            data.clear();
            put32(data, sequence++);
            data.insert(data.end(), image.begin(), image.end());
            chunk(out, "fdAT", data);
        }
    }
    chunk(out, "IEND", {});
    FILE* file = std::fopen(argv[1], "wb");
    // fclose is part of the test because buffered bytes may reach the disk only then, and a full
    // disk would show up there.
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file)) {
        std::fprintf(stderr, "make_apng: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
