// show_picture: read OPEN.PIC whole, then show it until a key is waiting.
#include <cstring>

#include "picview/picview.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/video.h"

namespace openpic {

uint8_t picture_buffer[picture_bytes];

void show_picture() {
    pc::RecordFile file;
    // Read-only: the viewer never writes the picture, and a read-only file must still show.
    // Without one in the current folder, the sample installed with the suite is shown.
    pc::check(pc::file_open(file, pc::sample_file(picture_file_name), picture_bytes,
                            pc::FileMode::read_only));
    pc::check(pc::file_read(file, picture_buffer, 1));
    pc::check(pc::file_close(file));

    graph_color_mode();
    palette(1);
    std::memcpy(pc::video_memory(), picture_buffer, picture_bytes);
    pc::video_touched();

    // Only a test: the key stays in the BIOS buffer (no host shell can take it over from here).
    while (!pc::key_pressed()) {
    }
    pc::text_mode_co80();
}

} // namespace openpic
