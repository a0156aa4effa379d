// The line-ending maps (line_map.h).
#include "platform/line_map.h"

#include "platform/keys.h"

namespace pc {
namespace {

// Rewrites bytes one at a time by five line-ending flags kept in one shared LineMap.
// line_map_parse builds a map from a comma-separated list, line_map_set installs it, and the two
// byte functions consult it, putting at most two bytes in out and returning how many.
constexpr uint8_t cr = 13, lf = 10;

LineMap maps;

struct MapName {
    std::string_view name;
    bool LineMap::*flag;
};
constexpr MapName map_names[] = {
    {"INLCRNL", &LineMap::inlcrnl}, {"ICRNL", &LineMap::icrnl}, {"IGNCR", &LineMap::igncr},
    {"ONLCRNL", &LineMap::onlcrnl}, {"OCRNL", &LineMap::ocrnl},
};

} // namespace

bool line_map_parse(std::string_view text, LineMap* map, std::string* error) {
    // Flags gather in a local first, so an unknown name leaves *map untouched; empty items are
    // skipped, and an empty text gives the default map.
    LineMap parsed;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view name = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (name.empty()) continue;
        bool known = false;
        for (const MapName& m : map_names) {
            if (same_key_name(name, m.name)) {
                parsed.*m.flag = true;
                known = true;
            }
        }
        if (!known) {
            *error = "\"" + std::string(name) +
                     "\" is not a map (use INLCRNL, ICRNL, IGNCR, ONLCRNL, OCRNL)";
            return false;
        }
    }
    *map = parsed;
    return true;
}

const LineMap& line_map() {
    return maps;
}

void line_map_set(const LineMap& map) {
    maps = map;
}

size_t line_map_received(uint8_t b, uint8_t out[2]) {
    if (b == cr && maps.igncr) return 0;
    // The LF made here still meets the next test: with ICRNL and INLCRNL both on, 13 comes out as
    // 13, 10.
    if (b == cr && maps.icrnl) b = lf;
    if (b == lf && maps.inlcrnl) {
        out[0] = cr;
        out[1] = lf;
        return 2;
    }
    out[0] = b;
    return 1;
}

size_t line_map_sent(uint8_t b, uint8_t out[2]) {
    if (b == cr && maps.ocrnl) b = lf;
    if (b == lf && maps.onlcrnl) {
        out[0] = cr;
        out[1] = lf;
        return 2;
    }
    out[0] = b;
    return 1;
}

} // namespace pc
