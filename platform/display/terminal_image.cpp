// The frame a terminal picture is made of, its scale, and the terminal's answers to the
// questions about pictures.
#include "platform/display/terminal_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/video_render.h"

namespace pc {

// Sizes and pixels are compared first, then all 256 colours, so two frames differ even when the
// only changed colour is one no pixel uses.
bool IndexedFrame::operator==(const IndexedFrame& o) const {
    if (width_px != o.width_px || height_px != o.height_px || pixels != o.pixels) return false;
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i].r != o.palette[i].r || palette[i].g != o.palette[i].g ||
            palette[i].b != o.palette[i].b)
            return false;
    return true;
}

IndexedFrame capture_indexed_frame() {
    IndexedScreen s = indexed_screen();
    IndexedFrame f;
    f.width_px = s.width_px;
    f.height_px = s.height_px;
    f.palette = s.palette;
    size_t w = size_t(s.width_px);
    f.pixels.resize(w * size_t(s.height_px));
    for (int y = 0; y < s.height_px; ++y) {
        uint8_t* at = f.pixels.data() + size_t(y) * w;
        // The row may be written into the buffer passed in or returned from elsewhere; only the
        // second case needs the copy.
        const uint8_t* row = indexed_screen_row(y, at);
        if (row != at) std::memcpy(at, row, w);
    }
    return f;
}

// For example, a 640 x 350 picture on 1300 x 800 pixels with 25 rows has 800 * 24 / 25 = 768
// usable lines; 1300 / 640 and 768 / 350 both give 2, so the scale is 2.
int terminal_image_scale(int w, int h, int width_px, int height_px, int rows) {
    if (w <= 0 || h <= 0 || width_px <= 0 || height_px <= 0 || rows < 2) return 1;
    int usable_h = int(int64_t(height_px) * (rows - 1) / rows);
    int k = std::min(width_px / w, usable_h / h);
    // A picture larger than the usable area gives 0 above and is still drawn at scale 1.
    return k < 1 ? 1 : k;
}

namespace {

constexpr uint64_t answer_wait_us = 200'000;

uint64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000 + uint64_t(t.tv_nsec) / 1000;
}

// The numbers of a CSI answer "ESC [ prefix n;n;... final" found in text, or empty.
std::vector<int> csi_numbers(std::string_view text, std::string_view prefix, char final) {
    std::string lead = std::string("\033[") + std::string(prefix);
    // A match that breaks off or ends in another letter does not stop the search, which goes on
    // one character later.
    for (size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
        size_t i = at + lead.size();
        std::vector<int> numbers;
        int n = 0;
        bool digits = false;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c >= '0' && c <= '9') {
                n = n * 10 + (c - '0');
                // The cap keeps the next n * 10 + 9 well inside an int, however many digits
                // arrive.
                if (n > 100'000) n = 100'000;
                digits = true;
            } else if (c == ';') {
                // A parameter left out counts as 0: "1;;4" gives 1, 0, 4.
                numbers.push_back(digits ? n : 0);
                n = 0;
                digits = false;
            } else {
                break;
            }
        }
        if (i < text.size() && text[i] == final) {
            // At least one number is always pushed here, so an empty result can only mean that no
            // complete answer was found.
            numbers.push_back(digits ? n : 0);
            return numbers;
        }
    }
    return {};
}

TerminalAnswers ask_terminal() {
    TerminalAnswers a;
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return a;
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return a;
    termios raw = saved;
    // In line mode the answer would be held back until a newline, and echo would print it on the
    // screen.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    // With both at 0 a read returns at once; the waiting is left to poll and its time limit.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return a;
    // The kitty graphics query, the size in pixels, then DA1, which every terminal answers.
    const std::string_view query = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\\033[14t\033[c";
    size_t done = 0;
    while (done < query.size()) {
        ssize_t n = ::write(STDOUT_FILENO, query.data() + done, query.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    std::string got;
    bool answered = false;
    uint64_t start = monotonic_us();
    // After a query that was not written whole there is no wait, but the input is still flushed
    // and the settings restored.
    while (done == query.size()) {
        uint64_t spent = monotonic_us() - start;
        if (spent >= answer_wait_us) break;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // Rounded up, so that 300 us left become 1 ms and not a poll of 0 that would spin.
        int r = ::poll(&p, 1, int((answer_wait_us - spent + 999) / 1000));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        // The whole text is searched again after each read, since an answer may arrive in pieces.
        if (!csi_numbers(got, "?", 'c').empty()) {
            answered = true;
            break;
        }
        if (got.size() > 4096) break;
    }
    // An answer still on its way would arrive as keys: dropped with whatever came with it.
    if (!answered) ::tcflush(STDIN_FILENO, TCIFLUSH);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    for (int attribute : csi_numbers(got, "?", 'c'))
        if (attribute == 4) a.sixel = true;
    a.kitty = got.find("\033_Gi=31;OK") != std::string::npos;
    // With "4;" in the prefix, only height and width remain, in that order: ESC [4;768;1024t gives
    // 768, 1024.
    std::vector<int> size = csi_numbers(got, "4;", 't');
    if (size.size() == 2 && size[0] > 0 && size[1] > 0) {
        a.height_px = size[0];
        a.width_px = size[1];
    }
    return a;
}

} // namespace

const TerminalAnswers& terminal_answers() {
    static const TerminalAnswers answers = ask_terminal();
    return answers;
}

} // namespace pc
