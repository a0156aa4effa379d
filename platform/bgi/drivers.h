// The built-in drivers of the BGI layer: the adapters PC_ADAPTER names, the drivers each of them
// runs, and every driver's modes with their BIOS mode numbers and palettes (see README.md).
#pragma once
#include <array>
#include <cstdint>

#include "platform/bgi.h"
#include "platform/video.h"

namespace pc::bgi {

// True when the adapter's hardware runs the driver.
bool adapter_runs(const Adapter& adapter, int16_t driver);

// The number the BIOS data area shows for the mode, and its colours on the monitor.
uint8_t mode_bios_number(const ModeInfo& mode);
void mode_palette(const ModeInfo& mode, std::array<Rgb, 256>* palette);

} // namespace pc::bgi
