// openpic as a whole program, headless on the virtual clock: what the snapshot shows, the
// run-time errors for bad files, and that they come before the display changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/png.h"
#include "platform/video_render.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Openpic : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/graphics_openpic_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        chmod(dir.c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    void write_file(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Runs openpic in the folder with the key script; returns its exit code, output in *output.
    int run(const std::string& keys, std::string* output, const std::string& prefix = "") {
        std::ofstream(dir + "/keys") << keys;
        std::string cmd = "cd '" + dir +
                          "' && PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=keys PC_SCREEN=shot " +
                          prefix + " '" OPENPIC_BIN "' > out.txt 2>&1";
        int status = std::system(cmd.c_str());
        *output = read_all(dir + "/out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool exists(const std::string& name) const {
        return access((dir + "/" + name).c_str(), F_OK) == 0;
    }
};

// Pixel (x, y) holds a value that differs between neighbours in both directions and is not
// periodic in a byte, so a wrong bank, line or bit order shows.
uint8_t pattern(int x, int y) {
    return uint8_t((x + 2 * y + x / 7 + y / 3) % 4);
}

std::vector<uint8_t> pattern_image() {
    std::vector<uint8_t> image(16384, 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            size_t off = size_t(y % 2) * 8192 + size_t(y / 2) * 80 + size_t(x / 4);
            image[off] = uint8_t(image[off] | pattern(x, y) << (6 - 2 * (x % 4)));
        }
    for (size_t i = 8000; i < 8192; ++i)
        image[i] = uint8_t(0x80 + i % 97); // hidden, never shown
    for (size_t i = 16192; i < 16384; ++i)
        image[i] = uint8_t(0x13 + i % 89); // hidden, never shown
    return image;
}

// The snapshot shows the pattern in palette 1 at normal intensity on black, pixel for pixel.
void expect_pattern_png(const std::string& path) {
    pc::Picture pic;
    std::string error;
    ASSERT_TRUE(pc::png_read(path, &pic, &error)) << error;
    ASSERT_EQ(pic.width_px, 320);
    ASSERT_EQ(pic.height_px, 200);
    const uint32_t palette1[4] = {0x000000, 0x00AAAA, 0xAA00AA, 0xAAAAAA};
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const pc::Rgb& c = pic.pixels[size_t(y) * 320 + size_t(x)];
            uint32_t got = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            if (got != palette1[pattern(x, y)] && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Openpic, ShowsEveryPixelInPaletteOne) {
    write_file("OPEN.PIC", pattern_image());
    std::string out;
    EXPECT_EQ(run("<snap>x", &out), 0) << out;
    EXPECT_EQ(out, ""); // no text of its own
    expect_pattern_png(dir + "/shot-001.png");
    // Back in text mode at the end: the final snapshot is text, not a second picture.
    EXPECT_FALSE(exists("shot-002.png"));
    EXPECT_TRUE(exists("shot"));
}

TEST_F(Openpic, LongerFileShowsItsFirst16384Bytes) {
    std::vector<uint8_t> image = pattern_image();
    image.insert(image.end(), {0xFF, 0xEE, 0xDD});
    write_file("OPEN.PIC", image);
    std::string out;
    EXPECT_EQ(run("<snap>x", &out), 0) << out;
    expect_pattern_png(dir + "/shot-001.png");
}

TEST_F(Openpic, ExtendedKeyEndsTheDisplay) {
    write_file("OPEN.PIC", pattern_image());
    std::string out;
    EXPECT_EQ(run("<F1>", &out), 0) << out;
}

TEST_F(Openpic, ReadOnlyPictureIsShown) {
    write_file("OPEN.PIC", pattern_image());
    chmod((dir + "/OPEN.PIC").c_str(), 0444);
    std::string out;
    // As root every file is writable, so the run drops to an ordinary user to see the refusal.
    std::string prefix = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    if (geteuid() == 0) {
        chmod(dir.c_str(), 0777);
        std::system(
            ("chown -R 65534:65534 '" + dir + "' 2>/dev/null; chmod 0444 '" + dir + "/OPEN.PIC'")
                .c_str());
    }
    EXPECT_EQ(run("<snap>x", &out, prefix), 0) << out;
    expect_pattern_png(dir + "/shot-001.png");
}

TEST_F(Openpic, NoDisplayServerIsOneClearLine) {
    write_file("OPEN.PIC", pattern_image());
    std::string out;
    EXPECT_EQ(run("x", &out, "env -u DISPLAY -u WAYLAND_DISPLAY PC_DISPLAY=window"), 1) << out;
    EXPECT_NE(out.find("no display server"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

constexpr long no_file = -1, a_fifo = -2, a_folder = -3;

struct BadFile {
    const char* what;
    long size; // or no_file, a_fifo, a_folder
    int code;
    const char* report;
};

TEST_F(Openpic, FileErrorsComeBeforeTheDisplayChanges) {
    const BadFile cases[] = {
        {"missing", no_file, 2, "Runtime error 002 at "},
        {"a FIFO (not waited on)", a_fifo, 5, "Runtime error 005 at "},
        {"a folder", a_folder, 5, "Runtime error 005 at "},
        {"one byte short", 16383, 100, "Runtime error 100 at "},
        {"empty", 0, 100, "Runtime error 100 at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dir + "/OPEN.PIC").c_str());
        std::system(("rm -f '" + dir + "'/shot*").c_str());
        if (c.size == a_fifo) mkfifo((dir + "/OPEN.PIC").c_str(), 0644);
        if (c.size == a_folder) mkdir((dir + "/OPEN.PIC").c_str(), 0755);
        if (c.size >= 0) {
            std::vector<uint8_t> image = pattern_image();
            image.resize(size_t(c.size));
            write_file("OPEN.PIC", image);
        }
        std::string out;
        EXPECT_EQ(run("x", &out), c.code) << out;
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        // The report is on the text screen, and no graphics picture was ever snapped.
        std::string screen = read_all(dir + "/shot");
        EXPECT_NE(screen.find(c.report), std::string::npos) << screen;
        EXPECT_FALSE(exists("shot-001.png"));
    }
}

} // namespace
