// openpic's CGA graphics layer in-process on the headless display: what the mode switch leaves
// in the BIOS equipment flags and the CGA registers, and what each palette argument selects.
#include <gtest/gtest.h>

#include <cstdlib>

#include "picview/picview.h"
#include "platform/bios.h"
#include "platform/start.h"
#include "platform/video.h"

namespace {

class CgaLayer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("PC_DISPLAY", "headless", 1);
        setenv("PC_CLOCK", "virtual", 1);
        unsetenv("PC_KEYS");
        unsetenv("PC_SCREEN");
        static char name[] = "openpic";
        static char* argv[] = {name, nullptr};
        pc::start(1, argv, {"openpic", pc::DefaultDisplay::window});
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

} // namespace
