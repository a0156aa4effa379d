// openpic in-process on the headless display and the virtual clock: what the CGA layer's mode
// switch leaves in the BIOS equipment flags and the CGA registers, what each palette argument
// selects, and show_picture's copy into video memory and the key it leaves waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "picview/picview.h"
#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/events.h"
#include "platform/keys.h"
#include "platform/start.h"
#include "platform/video.h"
#include "tests/common/headless_start.h"

namespace {

class CgaLayer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test_support::start_headless("openpic", pc::DefaultDisplay::window);
    }
};

// Bits 5-4 of the equipment flags become 10 (80 x 25 colour) whatever they held, the other bits
// stay; the mode is 4 with palette 0 on a black background and border.
TEST_F(CgaLayer, ModeSwitchAddressesTheColourAdapter) {
    for (uint8_t flags : {uint8_t(0x30), uint8_t(0x00), uint8_t(0x1D), uint8_t(0xEF)}) {
        pc::bda_write8(pc::bda_equipment, flags);
        pc::bios_set_cga_palette(1);
        pc::bios_set_background(0x1F);
        openpic::graph_color_mode();
        EXPECT_EQ(pc::bda_read8(pc::bda_equipment), uint8_t((flags & 0xCF) | 0x20)) << int(flags);
        EXPECT_EQ(pc::bios_video_mode(), 4);
        EXPECT_EQ(pc::cga_palette_id(), 0);
        EXPECT_EQ(pc::cga_background(), 0);
    }
}

// Below 2 the argument is the palette at normal intensity; 2 and 3 are palettes 0 and 1 with the
// intensity bit. The background stays black.
TEST_F(CgaLayer, PaletteArguments) {
    struct Case {
        uint8_t argument, palette, background;
    } cases[] = {{0, 0, 0x00}, {1, 1, 0x00}, {2, 0, 0x10}, {3, 1, 0x10}};
    openpic::graph_color_mode();
    for (const Case& c : cases) {
        openpic::palette(c.argument);
        EXPECT_EQ(pc::cga_palette_id(), c.palette) << int(c.argument);
        EXPECT_EQ(pc::cga_background(), c.background) << int(c.argument);
    }
}

// Every byte of the file reaches video memory unchanged, the undisplayed ones included; the
// extended key that ends the display stays waiting, both its codes, for the next reader.
TEST_F(CgaLayer, ShowPictureCopiesEveryByteAndLeavesTheKey) {
    char pattern[] = "/tmp/openpic-layer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern, back = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::vector<uint8_t> image(openpic::picture_bytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + i / 251);
    std::ofstream(dir / "OPEN.PIC", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    std::vector<uint8_t> seen;
    int mode_seen = -1;
    pc::timer_at(pc::now_us() + 500'000, [&] {
        seen.assign(pc::video_memory(), pc::video_memory() + openpic::picture_bytes);
        mode_seen = pc::bios_video_mode();
        pc::bios_key_typed(*pc::key_for_name("F1"));
    });
    openpic::show_picture();
    std::filesystem::current_path(back);
    std::filesystem::remove_all(dir);

    EXPECT_EQ(mode_seen, 4);
    EXPECT_TRUE(seen == image);
    EXPECT_EQ(pc::bios_video_mode(), 3);
    ASSERT_TRUE(pc::key_pressed());
    EXPECT_EQ(pc::read_key(), 0);
    ASSERT_TRUE(pc::key_pressed()); // reading a second code that is not there would wait
    EXPECT_EQ(pc::read_key(), pc::scan::f1);
}

} // namespace
