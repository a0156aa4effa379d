// Text for the host's user (notices, messages on standard error, the title) that holds what a
// file, a setting or the line gave: control characters are made visible, so such text can never
// drive the host's terminal (set its title, move its cursor, ...).
#pragma once
#include <string>
#include <string_view>

namespace pc {

// text with C0 controls and DEL in caret form (ESC as ^[, BEL as ^G, DEL as ^?) and every byte
// that is not part of valid UTF-8, or is a C1 control (U+0080..U+009F, which some terminals
// obey), as \xNN; everything else, UTF-8 letters too, as it is.
std::string visible_text(std::string_view text);

} // namespace pc
