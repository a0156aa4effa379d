// PNG files and the PNG <-> CGA image converters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include "platform/png.h"
#include "platform/video_render.h"
#include "tools/cga_convert.h"

namespace {

// Checks that pictures survive the trip through PNG files and through the 16384-byte CGA image,
// and that bad input is refused with a reason. Each test gets a new folder under /tmp, made before
// it runs and deleted after it, so no test sees another's files. PngFiles and Converters are two
// names for this one fixture and only sort the tests into two groups. Inputs of other PNG kinds
// are written with libpng's simplified API, and headers that claim more data than follows are
// built chunk by chunk with zlib.
class TempDir : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp overwrites the six X
        // characters in place with the name it chose.
        char tmpl[] = "/tmp/graphics_png_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const char* name) const { return dir + "/" + name; }
};

bool same(const pc::Picture& a, const pc::Picture& b) {
    // The pixel count is compared as well as the width and height because the vector is filled
    // separately from them. The loop below relies on it to stay inside b.pixels.
    if (a.width_px != b.width_px || a.height_px != b.height_px ||
        a.pixels.size() != b.pixels.size())
        return false;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i].r != b.pixels[i].r || a.pixels[i].g != b.pixels[i].g ||
            a.pixels[i].b != b.pixels[i].b)
            return false;
    return true;
}

using PngFiles = TempDir;

TEST_F(PngFiles, WriteThenReadIsExact) {
    pc::Picture p;
    // An odd width that differs from the height makes swapped sides or padded rows show. The 407
    // pixels carry the index past 255, so the channels wrap: pixel 300 is stored as 44, 52, 211.
    p.width_px = 37;
    p.height_px = 11;
    for (int i = 0; i < 37 * 11; ++i)
        p.pixels.push_back({uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)});
    // A file of the name a careless writer would take for its part file stays as it is.
    { std::ofstream(path("a.png.tmp")) << "keep"; }
    std::string error;
    ASSERT_TRUE(pc::png_write(path("a.png"), p, &error)) << error;
    // The second write meets an existing a.png, so it covers replacement, where the first covered
    // creation.
    ASSERT_TRUE(pc::png_write(path("a.png"), p, &error)) << error; // replaced whole
    pc::Picture q;
    ASSERT_TRUE(pc::png_read(path("a.png"), &q, &error)) << error;
    EXPECT_TRUE(same(p, q));
    std::ifstream kept(path("a.png.tmp"));
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "keep");
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no particular order, so the names are sorted before the
    // comparison with a fixed list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "a.png.tmp"}));
}

TEST_F(PngFiles, BadInputGivesAReason) {
    std::string error;
    pc::Picture q;
    EXPECT_FALSE(pc::png_read(path("missing.png"), &q, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    { std::ofstream(path("text.png")) << "not a picture at all"; }
    EXPECT_FALSE(pc::png_read(path("text.png"), &q, &error));
    EXPECT_NE(error.find("not a PNG"), std::string::npos);
    // A real PNG cut in half.
    pc::Picture p;
    p.width_px = p.height_px = 64;
    for (int i = 0; i < 64 * 64; ++i)
        p.pixels.push_back({uint8_t(i * 13), uint8_t(i >> 3), uint8_t(i)});
    ASSERT_TRUE(pc::png_write(path("whole.png"), p, &error));
    std::ifstream in(path("whole.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The first half still begins with the PNG signature, so this is a different case from
    // text.png. The temporary stream is closed at the end of the statement, which puts the bytes
    // on disk before png_read opens the file.
    std::ofstream(path("half.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(pc::png_read(path("half.png"), &q, &error));
    EXPECT_FALSE(error.empty());
    // An empty picture is refused, and nothing is left behind.
    EXPECT_FALSE(pc::png_write(path("empty.png"), pc::Picture{}, &error));
    // access returns 0 when the path exists, so any other value means the refused write created no
    // file.
    EXPECT_NE(access(path("empty.png").c_str(), F_OK), 0);
    EXPECT_FALSE(pc::png_write(dir + "/no/such/dir/x.png", p, &error));
    // The message must name the path the caller passed, not some working name of the writer, and
    // carry the system's reason.
    EXPECT_NE(error.find("cannot write " + dir + "/no/such/dir/x.png: No such file"),
              std::string::npos)
        << error;
}

namespace {

// One PNG chunk: length, type, data, CRC.
void put_chunk(std::string& png, const char* type, const std::string& data) {
    // PNG stores its integers with the high byte first: 16384 (0x00004000) goes out as 00 00 40
    // 00.
    auto be32 = [&png](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(char(v >> shift));
    };
    // The length counts the data alone, while the CRC below covers the type and the data. For IEND
    // the length is 0 and the CRC is taken over the four type letters.
    be32(uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A small file that claims a grey picture of width x height pixels (one row of data only).
std::string claimed_size_png(uint32_t width, uint32_t height) {
    // The signature holds no zero byte, so building the string from a plain literal keeps all
    // eight bytes.
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(char(v >> shift));
    // The explicit length 5 is needed because the literal contains zero bytes and would otherwise
    // end after the first one. With the two four-byte sizes this makes the 13 bytes an IHDR must
    // have.
    ihdr += std::string("\x01\x00\x00\x00\x00", 5); // 1 bit grey, deflate, no interlace
    put_chunk(png, "IHDR", ihdr);
    // One filter byte, then eight pixels to a byte: a width of 16384 gives 2049 bytes. The
    // division is exact only for widths that are multiples of 8, as those used here are.
    std::string row(size_t(width / 8 + 1), '\0');
    std::string packed(compressBound(uLong(row.size())), '\0');
    // Goes in as the room available and comes back from compress as the bytes used, which is why
    // IDAT takes only that much of the buffer.
    uLongf packed_size = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
             reinterpret_cast<const Bytef*>(row.data()), uLong(row.size()));
    put_chunk(png, "IDAT", packed.substr(0, packed_size));
    put_chunk(png, "IEND", "");
    return png;
}

} // namespace

// Inputs a converter meets: each is read, or refused with a line that says why.
TEST_F(PngFiles, InputsReadOrRefusedWithTheReason) {
    // A palette picture with a transparent entry (tRNS), as icons often are.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 2;
    img.height = 1;
    img.format = PNG_FORMAT_RGBA_COLORMAP;
    img.colormap_entries = 2;
    // Four bytes per entry, alpha last: entry 0 is magenta with alpha 0, entry 1 is opaque cyan.
    const uint8_t colormap[8] = {0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xFF};
    const uint8_t indices[2] = {0, 1};
    ASSERT_TRUE(
        png_image_write_to_file(&img, path("transparent.png").c_str(), 0, indices, 0, colormap))
        << img.message;
    // The limit is on the product of the sides, 16777216. 16384 x 1025 is 16793600, just one row
    // of 16384 too many, and 4096 x 4096 meets the limit exactly, so it must pass the size check
    // and fail later on its data.
    std::ofstream(path("huge.png"), std::ios::binary) << claimed_size_png(16384, 16384);
    std::ofstream(path("wide.png"), std::ios::binary) << claimed_size_png(16384, 1025);
    std::ofstream(path("largest.png"), std::ios::binary) << claimed_size_png(4096, 4096);
    mkdir(path("folder.png").c_str(), 0755);
    struct Case {
        const char* name;
        bool read;
        const char* reason; // in the error line when refused
    } cases[] = {
        {"transparent.png", true, ""},
        {"huge.png", false, "16384 x 16384 pixels; at most 16777216 pixels (4096 x 4096)"},
        {"wide.png", false, "16384 x 1025 pixels"},
        {"largest.png", false, "cannot read"}, // in size, but its data ends after one row
        {"folder.png", false, "folder.png is a folder, not a PNG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::Picture q;
        std::string error;
        EXPECT_EQ(pc::png_read(path(c.name), &q, &error), c.read) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The transparent pixel must keep its stored colour. Blending it onto black would turn r
        // into 0, and onto white would turn g into 0xFF.
        if (std::string(c.name) == "transparent.png" && c.read) {
            ASSERT_EQ(q.pixels.size(), 2u);
            EXPECT_EQ(q.pixels[0].r, 0xAA);
            EXPECT_EQ(q.pixels[0].g, 0x00);
            EXPECT_EQ(q.pixels[1].b, 0xAA);
        }
    }
}

// Pictures from elsewhere come in every PNG kind: grey, grey with alpha, palette, RGBA, 16-bit.
TEST_F(PngFiles, ReadsOtherKindsAsRgb) {
    // bytes_per_pixel has to agree with format, since it sizes the buffer libpng reads: rgb16 has
    // three components of two bytes, hence 6.
    struct Kind {
        const char* name;
        png_uint_32 format;
        int bytes_per_pixel;
    };
    const Kind kinds[] = {{"grey", PNG_FORMAT_GRAY, 1},
                          {"grey+alpha", PNG_FORMAT_GA, 2},
                          {"rgba", PNG_FORMAT_RGBA, 4},
                          {"rgb16", PNG_FORMAT_RGB | PNG_FORMAT_FLAG_LINEAR, 6}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = 4;
        img.height = 2;
        img.format = k.format;
        std::vector<uint8_t> data(size_t(4 * 2 * k.bytes_per_pixel), 0);
        // First pixel white (opaque), the rest black.
        if (k.format & PNG_FORMAT_FLAG_LINEAR) {
            // Six 0xFF bytes are three components of 65535, the same in either byte order.
            for (int i = 0; i < 6; ++i)
                data[size_t(i)] = 0xFF;
        } else {
            for (int i = 0; i < k.bytes_per_pixel; ++i)
                data[size_t(i)] = 0xFF;
            // Alpha is the last byte of each pixel and the buffer starts as zeros, so pixels 1 to
            // 7 would be transparent without this. For grey+alpha, pixel 1 has its alpha at 1 * 2
            // + 2 - 1 = 3.
            if (k.format & PNG_FORMAT_FLAG_ALPHA)
                for (int p = 1; p < 8; ++p)
                    data[size_t(p * k.bytes_per_pixel + k.bytes_per_pixel - 1)] = 0xFF;
        }
        std::string file = path("kind.png");
        ASSERT_TRUE(png_image_write_to_file(&img, file.c_str(), 0, data.data(), 0, nullptr))
            << img.message;
        pc::Picture q;
        std::string error;
        ASSERT_TRUE(pc::png_read(file, &q, &error)) << error;
        ASSERT_EQ(q.width_px, 4);
        ASSERT_EQ(q.height_px, 2);
        EXPECT_EQ(q.pixels[0].r, 0xFF);
        EXPECT_EQ(q.pixels[0].g, 0xFF);
        EXPECT_EQ(q.pixels[0].b, 0xFF);
        EXPECT_EQ(q.pixels[7].r, 0);
    }
    // A palette picture: four colours by index.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 4;
    img.height = 1;
    img.format = PNG_FORMAT_RGB_COLORMAP;
    img.colormap_entries = 4;
    const uint8_t colormap[12] = {0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    // The indices run backwards so that a reader returning entries in table order fails: pixel 0
    // must be entry 3, light grey, and pixel 1 entry 2, magenta.
    const uint8_t indices[4] = {3, 2, 1, 0};
    std::string file = path("palette.png");
    ASSERT_TRUE(png_image_write_to_file(&img, file.c_str(), 0, indices, 0, colormap))
        << img.message;
    pc::Picture q;
    std::string error;
    ASSERT_TRUE(pc::png_read(file, &q, &error)) << error;
    ASSERT_EQ(q.pixels.size(), 4u);
    EXPECT_EQ(q.pixels[0].g, 0xAA);
    EXPECT_EQ(q.pixels[1].g, 0);
    EXPECT_EQ(q.pixels[1].r, 0xAA);
    EXPECT_EQ(q.pixels[2].r, 0);
    EXPECT_EQ(q.pixels[2].b, 0xAA);
    EXPECT_EQ(q.pixels[3].b, 0);
}

using Converters = TempDir;

// A picture that uses only the palette's colours survives PNG -> image -> PNG exactly, for each
// palette, intensity and background.
TEST_F(Converters, PaletteOnlyPictureRoundTripIsExact) {
    // Two choices have a background other than 0, so pixel value 0 is also tried with a colour
    // that is not black.
    const cgatools::PaletteChoice choices[] = {
        {1, false, 0}, {0, false, 0}, {1, true, 0}, {0, true, 1}, {1, false, 6}};
    for (const auto& choice : choices) {
        pc::Picture p;
        p.width_px = 320;
        p.height_px = 200;
        // The formula uses all four pixel values and changes along both axes: at (10, 7) it is (3
        // + 1 + 70) % 4 = 2.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                p.pixels.push_back(pc::cga_palette_colour(choice.palette_id,
                                                          choice.register_value(),
                                                          uint8_t((x / 3 + y / 5 + x * y) % 4)));
        std::string error;
        ASSERT_TRUE(pc::png_write(path("in.png"), p, &error)) << error;
        pc::Picture in;
        ASSERT_TRUE(pc::png_read(path("in.png"), &in, &error)) << error;
        cgatools::ConvertOptions options;
        // The conversion must use the choice that coloured the picture, and so must
        // image_to_picture below. The image stores only two-bit values, not the colours they stand
        // for.
        options.palette = choice;
        std::vector<uint8_t> image;
        ASSERT_TRUE(cgatools::picture_to_image(in, options, &image, &error)) << error;
        ASSERT_TRUE(cgatools::image_write(path("x.pic"), image, &error)) << error;
        std::vector<uint8_t> back;
        ASSERT_TRUE(cgatools::image_read(path("x.pic"), &back, &error)) << error;
        EXPECT_EQ(back, image);
        ASSERT_TRUE(
            pc::png_write(path("out.png"), cgatools::image_to_picture(back, choice), &error));
        pc::Picture out;
        ASSERT_TRUE(pc::png_read(path("out.png"), &out, &error));
        EXPECT_TRUE(same(p, out)) << "palette " << int(choice.palette_id) << " bg "
                                  << int(choice.register_value());
        // Dithering does not disturb colours that are already exact.
        options.dither = true;
        std::vector<uint8_t> dithered;
        ASSERT_TRUE(cgatools::picture_to_image(in, options, &dithered, &error));
        EXPECT_EQ(dithered, image);
    }
}

TEST_F(Converters, NearestColourAndDithering) {
    // Mid grey (0x555555) is nearest to black on palette 1; dithered, about a half of it
    // becomes light grey (0xAAAAAA) so the average brightness is kept.
    pc::Picture p;
    p.width_px = 320;
    p.height_px = 200;
    p.pixels.assign(320 * 200, pc::Rgb{0x55, 0x55, 0x55});
    cgatools::ConvertOptions options;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(cgatools::picture_to_image(p, options, &image, &error));
    int counts[4] = {};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            ++counts[pc::cga_pixel(image.data(), x, y)];
    // 0x55 is 85 away from both 0x00 and 0xAA, so in each channel every colour of palette 1 is
    // equally far off. All 64000 pixels being 0 therefore also pins how such a tie is settled.
    EXPECT_EQ(counts[0], 320 * 200);
    options.dither = true;
    ASSERT_TRUE(cgatools::picture_to_image(p, options, &image, &error));
    int grey = 0;
    double sum = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // Colours are looked up as palette 1 with register value 0, so the default
            // ConvertOptions must mean the same for the sum to be right.
            pc::Rgb c = pc::cga_palette_colour(1, 0, pc::cga_pixel(image.data(), x, y));
            sum += c.r + c.g + c.b;
            grey += pc::cga_pixel(image.data(), x, y) == 3;
        }
    // The bound is a quarter, 16000 pixels, and not a half, because cyan and magenta pixels may
    // also carry part of the brightness.
    EXPECT_GT(grey, 320 * 200 / 4);
    // The mean over all channels must stay within 6 of 85. Half black and half light grey would
    // give exactly (0 + 170) / 2 = 85.
    EXPECT_NEAR(sum / (320 * 200 * 3), 0x55, 6);
    // The hidden gaps are written as zeros.
    for (size_t i = 8000; i < 8192; ++i)
        EXPECT_EQ(image[i], 0);
}

TEST_F(Converters, SizesAndShortFiles) {
    pc::Picture p;
    p.width_px = 640;
    p.height_px = 400;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            p.pixels.push_back(x < 320 ? pc::Rgb{0, 0xAA, 0xAA} : pc::Rgb{0xAA, 0, 0xAA});
    cgatools::ConvertOptions options;
    std::vector<uint8_t> image;
    std::string error;
    // A picture of another size is refused unless resizing was asked for, and the message has to
    // name the switch that allows it.
    EXPECT_FALSE(cgatools::picture_to_image(p, options, &image, &error));
    EXPECT_NE(error.find("--resize"), std::string::npos) << error;
    options.resize = true;
    ASSERT_TRUE(cgatools::picture_to_image(p, options, &image, &error)) << error;
    EXPECT_EQ(pc::cga_pixel(image.data(), 0, 0), 1);
    // Halving maps the source edge at x = 320 to x = 160, so 159 is the last cyan column and 160
    // the first magenta one. Row 199 also reaches the last displayed line, which lies in the
    // odd-line bank.
    EXPECT_EQ(pc::cga_pixel(image.data(), 159, 199), 1);
    EXPECT_EQ(pc::cga_pixel(image.data(), 160, 0), 2);

    // One byte below the required 16384, and the error must state the size actually found.
    std::ofstream(path("short.pic"), std::ios::binary) << std::string(16383, '\x55');
    EXPECT_FALSE(cgatools::image_read(path("short.pic"), &image, &error));
    EXPECT_NE(error.find("16383"), std::string::npos) << error;
    std::ofstream(path("long.pic"), std::ios::binary) << std::string(16384, '\x1B') << "tail";
    ASSERT_TRUE(cgatools::image_read(path("long.pic"), &image, &error)) << error;
    EXPECT_EQ(image.size(), 16384u);
    // The last byte kept is the 16384th of the file, so none of the four extra bytes has got into
    // the image.
    EXPECT_EQ(image.back(), 0x1B);
}

} // namespace
