// The built-in drivers: adapters, modes, palettes.
#include "platform/bgi/drivers.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace pc::bgi {
namespace {

// Every mode of every driver, with the resolutions and colour counts of the period adapters.
constexpr ModeInfo modes[] = {
    {cga, 0, "CGAC0", 320, 200, 4},           {cga, 1, "CGAC1", 320, 200, 4},
    {cga, 2, "CGAC2", 320, 200, 4},           {cga, 3, "CGAC3", 320, 200, 4},
    {cga, 4, "CGAHi", 640, 200, 2},           {mcga, 0, "MCGAC0", 320, 200, 4},
    {mcga, 1, "MCGAC1", 320, 200, 4},         {mcga, 2, "MCGAC2", 320, 200, 4},
    {mcga, 3, "MCGAC3", 320, 200, 4},         {mcga, 4, "MCGAMed", 640, 200, 2},
    {mcga, 5, "MCGAHi", 640, 480, 2},         {ega, 0, "EGALo", 640, 200, 16},
    {ega, 1, "EGAHi", 640, 350, 16},          {ega64, 0, "EGA64Lo", 640, 200, 16},
    {ega64, 1, "EGA64Hi", 640, 350, 4},       {egamono, 3, "EGAMonoHi", 640, 350, 2},
    {ibm8514, 0, "IBM8514Lo", 640, 480, 256}, {ibm8514, 1, "IBM8514Hi", 1024, 768, 256},
    {hercmono, 0, "HercMonoHi", 720, 348, 2}, {att400, 0, "ATT400C0", 320, 200, 4},
    {att400, 1, "ATT400C1", 320, 200, 4},     {att400, 2, "ATT400C2", 320, 200, 4},
    {att400, 3, "ATT400C3", 320, 200, 4},     {att400, 4, "ATT400Med", 640, 200, 2},
    {att400, 5, "ATT400Hi", 640, 400, 2},     {vga, 0, "VGALo", 640, 200, 16},
    {vga, 1, "VGAMed", 640, 350, 16},         {vga, 2, "VGAHi", 640, 480, 16},
    {pc3270, 0, "PC3270Hi", 720, 350, 2},
};

// PC_ADAPTER names, what detectgraph reports for each (the highest mode of its own driver),
// and the other drivers its hardware runs.
struct AdapterRow {
    Adapter adapter;
    uint32_t also_runs; // bit n: driver n
};
constexpr uint32_t bit(int16_t driver) {
    return 1u << driver;
}
constexpr AdapterRow adapters[] = {
    {{"cga", cga, 4}, 0},
    {{"mcga", mcga, 5}, bit(cga)},
    {{"ega", ega, 1}, bit(ega64) | bit(cga)},
    {{"ega64", ega64, 1}, bit(cga)},
    {{"egamono", egamono, 3}, 0},
    {{"ibm8514", ibm8514, 1}, bit(vga) | bit(mcga) | bit(ega) | bit(ega64) | bit(cga)},
    {{"herc", hercmono, 0}, 0},
    {{"att400", att400, 5}, bit(cga)},
    {{"vga", vga, 2}, bit(mcga) | bit(ega) | bit(ega64) | bit(cga)},
    {{"pc3270", pc3270, 0}, bit(cga)},
    {{"none", gr_not_detected, 0}, 0},
};
constexpr const char* default_adapter = "vga";

// The 16 colours of the EGA and VGA defaults (and the text colours).
constexpr Rgb colours16[16] = {
    {0, 0, 0},          {0, 0, 0xAA},       {0, 0xAA, 0},       {0, 0xAA, 0xAA},
    {0xAA, 0, 0},       {0xAA, 0, 0xAA},    {0xAA, 0x55, 0},    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
// Colours 1..3 of the four-colour palettes C0..C3 (colour 0 is black).
constexpr uint8_t four_colour_sets[4][3] = {
    {10, 12, 14}, // C0: light green, light red, yellow
    {11, 13, 15}, // C1: light cyan, light magenta, white
    {2, 4, 6},    // C2: green, red, brown
    {3, 5, 7},    // C3: cyan, magenta, light grey
};
// The 640 x 350 mode of an EGA with 64 KB chains the planes in pairs: pixel values 0, 1, 4, 5
// of the default palette.
constexpr uint8_t ega64_hi_set[3] = {1, 4, 5};
// The one phosphor colour of the monochrome monitors (EGA mono, Hercules, 3270 PC): green.
constexpr Rgb phosphor = {0x33, 0xFF, 0x66};

bool monochrome_monitor(int16_t driver) {
    return driver == egamono || driver == hercmono || driver == pc3270;
}

} // namespace

bool adapter_from_environment(Adapter* adapter, std::string* error) {
    const char* v = std::getenv("PC_ADAPTER");
    const char* want = v && *v ? v : default_adapter;
    for (const AdapterRow& row : adapters)
        if (std::strcmp(row.adapter.name, want) == 0) {
            *adapter = row.adapter;
            return true;
        }
    *error = std::string("PC_ADAPTER must be one of cga, mcga, ega, ega64, egamono, ibm8514, "
                         "herc, att400, vga, pc3270 or none, not \"") +
             want + "\"";
    return false;
}

const ModeInfo* mode_info(int16_t driver, int16_t mode) {
    for (const ModeInfo& m : modes)
        if (m.driver == driver && m.mode == mode) return &m;
    return nullptr;
}

bool adapter_runs(const Adapter& adapter, int16_t driver) {
    if (adapter.driver == gr_not_detected || driver < cga || driver > pc3270) return false;
    if (adapter.driver == driver) return true;
    for (const AdapterRow& row : adapters)
        if (std::strcmp(row.adapter.name, adapter.name) == 0) return row.also_runs & bit(driver);
    return false;
}

uint8_t mode_bios_number(const ModeInfo& m) {
    switch (m.driver) {
    case cga:
    case mcga:
    case att400:
        if (m.colours == 4) return 4;
        if (m.height_px == 200) return 6;
        return m.driver == mcga ? 0x11 : 0x40; // MCGA 640 x 480, AT&T 640 x 400
    case ega:
    case ega64:
    case vga:
        return m.height_px == 200 ? 0x0E : m.height_px == 350 ? 0x10 : 0x12;
    case egamono:
        return 0x0F;
    case ibm8514:
        return 0x12; // the 8514/A takes the monitor over from the VGA's mode
    default:
        return 7; // Hercules and 3270 PC graphics have no BIOS mode: the text mode's number
    }
}

void mode_palette(const ModeInfo& m, std::array<Rgb, 256>* palette) {
    palette->fill(Rgb{0, 0, 0});
    if (m.colours == 2) {
        (*palette)[1] = monochrome_monitor(m.driver) ? phosphor : colours16[15];
    } else if (m.colours == 4) {
        const uint8_t* set = m.driver == ega64 ? ega64_hi_set : four_colour_sets[m.mode & 3];
        for (int i = 0; i < 3; ++i)
            (*palette)[size_t(i + 1)] = colours16[set[i]];
    } else {
        std::copy(std::begin(colours16), std::end(colours16), palette->begin());
        if (m.colours == 256) {
            // 16..31 a grey ramp, 32..247 a 6 x 6 x 6 colour cube, 248..255 light greys up to
            // white (so that the highest colour is white, as on the other displays).
            for (int i = 0; i < 16; ++i) {
                auto g = uint8_t(i * 17);
                (*palette)[size_t(16 + i)] = Rgb{g, g, g};
            }
            for (int i = 0; i < 216; ++i)
                (*palette)[size_t(32 + i)] =
                    Rgb{uint8_t(i / 36 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i % 6 * 51)};
            for (int i = 0; i < 8; ++i) {
                auto g = uint8_t(0xC0 + i * 9);
                (*palette)[size_t(248 + i)] = Rgb{g, g, g};
            }
        }
    }
}

} // namespace pc::bgi
