// Line-ending maps between a serial line and the terminal that shows it (PC_MAP), with tio's
// names and meanings:
//   INLCRNL   a received LF is shown as CR LF
//   ICRNL     a received CR is shown as LF
//   IGNCR     a received CR is not shown
//   ONLCRNL   a typed LF is sent as CR LF
//   OCRNL     a typed CR is sent as LF
// PC_MAP is a comma list of these names (any case); none is on by default. Received bytes go
// through IGNCR, then ICRNL, then INLCRNL; typed ones through OCRNL, then ONLCRNL. The maps act
// only where a terminal program shows and types; file transfers use the line as it is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

struct LineMap {
    bool inlcrnl = false, icrnl = false, igncr = false, onlcrnl = false, ocrnl = false;
};

// Parses a PC_MAP text into *map. Returns false with a one-line reason in *error for a name
// that is not one of the five.
bool line_map_parse(std::string_view text, LineMap* map, std::string* error);
// The maps in force (set by start-up from PC_MAP).
const LineMap& line_map();
void line_map_set(const LineMap& map);

// The bytes a terminal shows for the received byte b, into out; returns their count (0 to 2).
size_t line_map_received(uint8_t b, uint8_t out[2]);
// The bytes a terminal sends for the typed byte b, into out; returns their count (1 or 2).
size_t line_map_sent(uint8_t b, uint8_t out[2]);

} // namespace pc
