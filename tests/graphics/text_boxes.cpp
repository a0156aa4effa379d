// text_boxes: a small text program for the window tests. It fills the screen with code page 437
// boxes, shades and letters in colour, hides the cursor, writes the picture it expects the
// window to show to the PNG named by its first argument, sounds the speaker at the frequency of
// its second argument (if given, 0 for none) and waits for a key. With a third argument it
// then reads keys until Esc, writing each key word in hexadecimal (and BREAK for Ctrl-Break) to
// that file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/png.h"
#include "platform/start.h"
#include "platform/video.h"

namespace {

void cell(int col, int row, uint8_t ch, uint8_t attr) {
    uint8_t* m = pc::video_memory() + (row * 80 + col) * 2;
    m[0] = ch;
    m[1] = attr;
}

void box(int left, int top, int right, int bottom, const uint8_t* parts, uint8_t attr) {
    // parts: top-left, horizontal, top-right, vertical, bottom-left, bottom-right
    for (int c = left + 1; c < right; ++c)
        cell(c, top, parts[1], attr), cell(c, bottom, parts[1], attr);
    for (int r = top + 1; r < bottom; ++r)
        cell(left, r, parts[3], attr), cell(right, r, parts[3], attr);
    cell(left, top, parts[0], attr);
    cell(right, top, parts[2], attr);
    cell(left, bottom, parts[4], attr);
    cell(right, bottom, parts[5], attr);
}

} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"text_boxes", pc::DefaultDisplay::window});
    pc::text_mode_co80();
    // BOXES_CURSOR=COLUMN,ROW (0-based) shows the cursor there instead of hiding it.
    int cursor_col = -1, cursor_row = -1;
    if (const char* c = std::getenv("BOXES_CURSOR"))
        std::sscanf(c, "%d,%d", &cursor_col, &cursor_row);
    pc::set_cursor_visible(cursor_col >= 0);
    if (cursor_col >= 0) pc::set_hw_cursor(cursor_col, cursor_row);
    const uint8_t doubles[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};
    const uint8_t singles[] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            cell(c, r, ' ', 0x17);
    box(0, 0, 79, 24, doubles, 0x1B);
    box(4, 3, 40, 12, singles, 0x1E);
    box(44, 3, 75, 12, doubles, 0x4F);
    const char* text = "Code page 437: \x80\x81\x82 \xE0\xE1\xE2 \x01\x02\x03\x04 \x10\x11";
    for (int i = 0; text[i]; ++i)
        cell(6 + i, 6, uint8_t(text[i]), 0x1F);
    for (int i = 0; i < 30; ++i)
        cell(6 + i, 15, uint8_t(0xB0 + i % 3), uint8_t(0x20 + i % 16));
    for (int i = 0; i < 16; ++i)
        cell(6 + i * 2, 18, 0xDB, uint8_t(i));
    pc::video_touched();
    if (argc > 1) {
        std::string error;
        if (!pc::png_write(argv[1], pc::render_picture(), &error)) {
            std::fprintf(stderr, "text_boxes: %s\n", error.c_str());
            pc::halt(1);
        }
    }
    if (argc > 2 && std::atoi(argv[2]) > 0) pc::sound(unsigned(std::atoi(argv[2])));
    while (!pc::key_pressed()) {
    }
    pc::no_sound();
    if (argc > 3) {
        FILE* log = std::fopen(argv[3], "w");
        if (!log) pc::halt(1);
        for (;;) {
            if (pc::break_pending()) { // Ctrl-Break: a flag, not a key word
                pc::clear_break();
                std::fprintf(log, "BREAK\n");
                std::fflush(log);
                continue;
            }
            if (!pc::bios_key_available()) continue;
            uint16_t word = pc::bios_read_key();
            std::fprintf(log, "%04X\n", word);
            std::fflush(log);
            if (word == 0x011B) break;
        }
        std::fclose(log);
    }
    pc::halt(0);
}
