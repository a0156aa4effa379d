// A small program for the terminal back end's tests and benchmark.
//
//   hostio_term_probe LOG [bench]
//
// Draws a screen of boxes, colours, code page 437 glyphs and hostile control bytes (written as
// cells, so they must show as glyphs), then logs every key word it reads to LOG as four hex
// digits per line ("BREAK" for Ctrl-Break). "READY" is logged once the screen is up. '~' ends
// the program; 'I' runs the interactive command interpreter named by COMSPEC (DOS shell) and logs
// "BACK" after it; 'R' ends with run-time error 100; 'C' changes one cell (column 1, row 20). In
// bench mode the whole screen is filled with coloured text and 'S' scrolls it up one line.
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/display/display.h"
#include "platform/dos.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/idle.h"
#include "platform/start.h"
#include "platform/video.h"
#include "platform/wintt.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

FILE* log_file = nullptr;

void log_line(const char* text) {
    if (!log_file) return;
    std::fprintf(log_file, "%s\n", text);
    std::fflush(log_file);
}

void cell(int col1, int row1, uint8_t ch, uint8_t attr) {
    uint8_t* m = pc::video_memory() + ((row1 - 1) * 80 + (col1 - 1)) * 2;
    m[0] = ch;
    m[1] = attr;
}

void text_at(int col1, int row1, const std::string& s, uint8_t attr) {
    for (size_t i = 0; i < s.size(); ++i)
        cell(col1 + int(i), row1, uint8_t(s[i]), attr);
}

// COMSPEC from the environment block.
std::string comspec() {
    const std::string& block = pc::environment_block();
    for (size_t pos = 0; pos < block.size() && block[pos] != '\0';) {
        size_t end = block.find('\0', pos);
        std::string entry = block.substr(pos, end - pos);
        if (entry.rfind("COMSPEC=", 0) == 0) return entry.substr(8);
        pos = end + 1;
    }
    return {};
}

void draw_probe_screen() {
    text_at(1, 1, "TERM PROBE", 0x1F);
    // A double-line box, cyan on blue.
    cell(2, 3, 0xC9, 0x13);
    cell(30, 3, 0xBB, 0x13);
    cell(2, 6, 0xC8, 0x13);
    cell(30, 6, 0xBC, 0x13);
    for (int c = 3; c < 30; ++c) {
        cell(c, 3, 0xCD, 0x13);
        cell(c, 6, 0xCD, 0x13);
    }
    for (int r = 4; r < 6; ++r) {
        cell(2, r, 0xBA, 0x13);
        cell(30, r, 0xBA, 0x13);
        for (int c = 3; c < 30; ++c)
            cell(c, r, ' ', 0x13);
    }
    text_at(4, 4, "Yellow on blue", 0x1E);
    // Foreground colours 0..15 on black, then backgrounds 0..7 behind white.
    for (int i = 0; i < 16; ++i)
        cell(1 + i, 8, uint8_t("0123456789ABCDEF"[i]), uint8_t(i));
    for (int i = 0; i < 8; ++i)
        cell(1 + i, 9, uint8_t('0' + i), uint8_t(0x0F | (i << 4)));
    // The control-range glyphs 1..31 and 127.
    for (int i = 1; i < 32; ++i)
        cell(i, 10, uint8_t(i), 0x07);
    cell(32, 10, 127, 0x07);
    // Bytes that would clear the screen, set the title and reset the terminal if sent raw.
    const char hostile[] = "\x1b[2J\x1b]0;PWNED\x07\x1b"
                           "c\x0d\x0a\x08\x09";
    text_at(1, 11, std::string(hostile, sizeof hostile - 1), 0x07);
    for (int i = 0; i < 48; ++i)
        cell(1 + i, 12, uint8_t(176 + i), 0x07);
    for (int i = 0; i < 48; ++i)
        cell(1 + i, 13, uint8_t(128 + i), 0x07);
    for (int i = 0; i < 32; ++i)
        cell(49 + i, 13, uint8_t(224 + i), 0x07);
    text_at(1, 14, "Keys are logged. ~ ends.", 0x07);
}

void draw_bench_screen() {
    for (int r = 1; r <= 25; ++r) {
        char line[81];
        std::snprintf(
            line, sizeof line,
            "%02d The quick brown fox jumps over the lazy dog %c%c%c 0123456789 abcdefghij", r,
            0xB0, 0xB1, 0xB2);
        std::string s(line);
        s.resize(80, ' ');
        text_at(1, r, s, uint8_t(0x10 * (r % 8) + (r % 15) + 1));
    }
}

} // namespace

int main(int argc, char** argv) {
    pc::start(argc, argv, {"hostio_term_probe", pc::DefaultDisplay::terminal});
    if (argc > 1) log_file = std::fopen(argv[1], "a");
    bool bench = argc > 2 && std::strcmp(argv[2], "bench") == 0;
    pc::set_cursor_visible(false);
    if (bench) {
        draw_bench_screen();
    } else {
        draw_probe_screen();
        pc::set_hw_cursor(5, 15);
        pc::set_cursor_visible(true);
    }
    pc::video_touched();
    pc::display_refresh(true);
    log_line("READY");
    int scrolled = 0;
    for (;;) {
        if (pc::break_pending()) {
            pc::clear_break();
            log_line("BREAK");
        }
        if (!pc::bios_key_available()) continue;
        uint16_t w = pc::bios_read_key();
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(w));
        log_line(hex);
        if ((w & 0xFF) == '~') break;
        if (!bench && (w & 0xFF) == 'I') {
            // As a DOS program does: clear the screen, say how to come back, run the shell,
            // then put the screen back.
            pc::screen_save(1);
            pc::clear_window();
            pc::put_text("Type EXIT to return ...\r\n");
            int rc = pc::dos_exec(comspec(), "");
            pc::screen_restore(1);
            pc::screen_dispose(1);
            log_line(rc == 0 ? "BACK" : "EXEC FAILED");
        }
        if (!bench && (w & 0xFF) == 'R') pc::run_error(100);
        if (!bench && (w & 0xFF) == 'L') {
            // Rows 16..25 as a console window: up one line, a new line of its own length and
            // colour at the bottom.
            static int line_number = 0;
            static const uint8_t colours[4] = {0x07, 0x1E, 0x0A, 0x4F};
            uint8_t* m = pc::video_memory();
            std::memmove(m + 15 * 160, m + 16 * 160, 9 * 160);
            ++line_number;
            std::string s = "line " + std::to_string(line_number) + " " +
                            std::string(size_t(line_number * 7 % 40), 'x');
            s.resize(80, ' ');
            text_at(1, 25, s, colours[line_number % 4]);
            pc::video_touched();
            log_line("LINE");
        }
        if (!bench && (w & 0xFF) == 'C') {
            static uint8_t next = 'A';
            cell(1, 20, next, 0x0E);
            next = next == 'Z' ? 'A' : uint8_t(next + 1);
            pc::video_touched();
            log_line("CHANGED");
        }
        if (bench && (w & 0xFF) == 'S') {
            uint8_t* m = pc::video_memory();
            std::memmove(m, m + 160, 24 * 160);
            char line[81];
            std::snprintf(line, sizeof line, "new line %d after a scroll of the whole screen",
                          ++scrolled);
            std::string s(line);
            s.resize(80, ' ');
            text_at(1, 25, s, 0x07);
            pc::video_touched();
            pc::display_refresh(true);
            log_line("SCROLLED");
        }
    }
    pc::halt(0);
}
