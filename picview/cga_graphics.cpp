// The CGA graphics layer of the viewer: mode 4 and its palettes through the BIOS video services.
#include "picview/picview.h"

#include "platform/bios.h"
#include "platform/video.h"

namespace openpic {

namespace {
// Equipment flags bits 5-4: initial video mode; 10 = 80 x 25 colour.
constexpr uint8_t equipment_video_mask = 0x30;
constexpr uint8_t equipment_colour80 = 0x20;
constexpr uint8_t cga_graphics_mode = 4;
constexpr uint8_t high_intensity = 0x10; // background register bit 4
} // namespace

void graph_color_mode() {
    uint8_t flags = pc::bda_read8(pc::bda_equipment);
    pc::bda_write8(pc::bda_equipment,
                   uint8_t((flags & ~equipment_video_mask) | equipment_colour80));
    pc::bios_set_video_mode(cga_graphics_mode);
    pc::bios_set_cga_palette(0);
    pc::bios_set_background(0);
}

void palette(uint8_t number) {
    pc::bios_set_cga_palette(number & 1);
    pc::bios_set_background(number >= 2 ? high_intensity : 0);
}

} // namespace openpic
