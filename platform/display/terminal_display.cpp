// The terminal back end: the emulated text screen drawn with ncursesw in the user's terminal,
// and the terminal's keys turned into BIOS key words.
//
// Screen: code page 437 cells shown as the matching Unicode characters (control-range codes
// as their PC symbols, so no byte on the screen can ever reach the terminal as a control code or
// an escape sequence); 16 foreground colours (bright ones as bold where the terminal has only
// 8) and 8 background colours (16 where the terminal has them). Light grey on black is the
// terminal's own default colours. TerminalScreen (terminal_screen.h) writes what changed, and
// scrolls what moved, with the terminal's terminfo strings; ncurses sets the terminal up, reads
// the keys and shows the notices. A terminal smaller than 80 x 25 shows a notice until it is made
// large enough (a host notice still on its bottom row). Graphics modes cannot be shown here, unless
// the terminal shows pictures (the sixel and kitty back ends): then a graphics mode is a picture at
// the top left corner, a whole multiple of the mode's size as large as fits the terminal's pixels
// (1 x when the terminal does not say its size), drawn again only when the picture changed; the
// host notices are shown on the bottom row, which the picture leaves free.
//
// Keys, as the PC keyboard table gives them (keys.h): printable characters (as their code page
// 437 byte), Enter, Backspace (also DEL 127), Tab, Esc (taken after 25 ms), Ctrl-A..Ctrl-Z and
// the other control characters, F1..F12, arrows, Home, End, PgUp, PgDn, Ins, Del, the keypad's
// keys in application mode, Alt+letter and Alt+digit (sent by terminals as ESC and the key), and
// the cursor, page and function keys with Shift, Ctrl or Alt where the terminal reports them
// (xterm style, or its terminfo's F13..F60). An escape sequence of a key the PC has no word for
// is dropped whole.
// A terminal has no Ctrl-Break key: Ctrl-\ stands for it.
#include "platform/bios.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/core/host_notice.h"
#include "platform/core/host_title.h"
#include "platform/display/display.h"
#include "platform/display/terminal_image.h"
#include "platform/display/terminal_screen.h"
#include "platform/host_text.h"
#include "platform/keys.h"
#include "platform/video.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

// LeakSanitizer's interface, present only in sanitizer builds.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace pc {
namespace {

// Extra sequences that terminals send for the PC's keys, in case the terminal type in TERM does
// not list them (tmux and screen send xterm-style keys whatever TERM says).
struct ExtraKey {
    const char* sequence;
    int code;
};
const ExtraKey extra_keys[] = {
    {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},    {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},
    {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},    {"\033[H", KEY_HOME},
    {"\033[F", KEY_END},     {"\033OH", KEY_HOME},    {"\033OF", KEY_END},
    {"\033[1~", KEY_HOME},   {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},
    {"\033[8~", KEY_END},    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},
    {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},  {"\033OP", KEY_F(1)},
    {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},
    {"\033[14~", KEY_F(4)},  {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)},
    {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},  {"\033[20~", KEY_F(9)},
    {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
    {"\033[[A", KEY_F(1)},   {"\033[[B", KEY_F(2)},   {"\033[[C", KEY_F(3)},
    {"\033[[D", KEY_F(4)},   {"\033[[E", KEY_F(5)},   {"\033[Z", KEY_BTAB},
};

// The key word for a curses function key, or 0 for keys the PC keyboard has no word for.
uint16_t word_for_function_key(int code) {
    // Terminfo numbers the F keys with Shift 13..24, with Ctrl 25..36 and with Alt 49..60.
    struct FBlock {
        int first;
        KeyShifts shifts;
    };
    for (const FBlock& b :
         {FBlock{1, {}}, FBlock{13, with_shift}, FBlock{25, with_ctrl}, FBlock{49, with_alt}})
        if (code >= KEY_F(b.first) && code < KEY_F(b.first + 12))
            return key_for(f_key(code - KEY_F(b.first) + 1), b.shifts);
    switch (code) {
    case KEY_UP:
        return key_for(PcKey::up);
    case KEY_DOWN:
        return key_for(PcKey::down);
    case KEY_LEFT:
        return key_for(PcKey::left);
    case KEY_RIGHT:
        return key_for(PcKey::right);
    case KEY_HOME:
    case KEY_FIND:
        return key_for(PcKey::home);
    case KEY_END:
    case KEY_SELECT:
    case KEY_LL:
        return key_for(PcKey::end);
    case KEY_PPAGE:
        return key_for(PcKey::pgup);
    case KEY_NPAGE:
        return key_for(PcKey::pgdn);
    case KEY_IC:
        return key_for(PcKey::ins);
    case KEY_DC:
        return key_for(PcKey::del);
    case KEY_A1: // the keypad's corners and centre, in application mode
        return key_for(PcKey::pad_7);
    case KEY_A3:
        return key_for(PcKey::pad_9);
    case KEY_B2:
        return key_for(PcKey::pad_5);
    case KEY_C1:
        return key_for(PcKey::pad_1);
    case KEY_C3:
        return key_for(PcKey::pad_3);
    case KEY_BACKSPACE:
        return key_for(PcKey::backspace);
    case KEY_ENTER:
        return key_for(PcKey::pad_enter);
    case KEY_BTAB:
        return key_for(PcKey::tab, with_shift);
    default:
        return 0;
    }
}

// The key word for Alt+character (terminals send ESC and the character), or 0: the letters and
// digits.
uint16_t word_for_alt(wint_t wc) {
    if (wc >= 'a' && wc <= 'z') return key_for(letter_key(char(wc)), with_alt);
    if (wc >= 'A' && wc <= 'Z') return key_for(letter_key(char(wc)), with_alt);
    if (wc >= '0' && wc <= '9') return key_for(digit_key(int(wc - '0')), with_alt);
    return 0;
}

// Keys with Shift, Ctrl or Alt as xterm-style terminals send them (CSI 1;m X and CSI n;m ~,
// m = 2 Shift, 3 Alt, 5 Ctrl), with the PC's key words for them.
struct ModifiedKey {
    std::string sequence;
    uint16_t word;
};

std::vector<ModifiedKey> modified_keys() {
    struct Base {
        const char* csi_final; // "A" for CSI 1;m A, or "5~" for CSI 5;m ~
        PcKey key;
    };
    const Base bases[] = {
        {"A", PcKey::up},    {"B", PcKey::down},  {"C", PcKey::right}, {"D", PcKey::left},
        {"H", PcKey::home},  {"F", PcKey::end},   {"2~", PcKey::ins},  {"3~", PcKey::del},
        {"5~", PcKey::pgup}, {"6~", PcKey::pgdn}, {"P", PcKey::f1},    {"Q", PcKey::f2},
        {"R", PcKey::f3},    {"S", PcKey::f4},    {"15~", PcKey::f5},  {"17~", PcKey::f6},
        {"18~", PcKey::f7},  {"19~", PcKey::f8},  {"20~", PcKey::f9},  {"21~", PcKey::f10},
        {"23~", PcKey::f11}, {"24~", PcKey::f12},
    };
    const std::pair<int, KeyShifts> modifiers[] = {{2, with_shift}, {3, with_alt}, {5, with_ctrl}};
    std::vector<ModifiedKey> keys;
    for (const Base& b : bases) {
        std::string final_part = b.csi_final;
        for (const auto& [modifier, shifts] : modifiers) {
            std::string seq = "\033[";
            if (final_part.size() == 1) {
                seq += "1;" + std::to_string(modifier) + final_part;
            } else {
                seq += final_part.substr(0, final_part.size() - 1) + ";" +
                       std::to_string(modifier) + "~";
            }
            keys.push_back({seq, key_for(b.key, shifts)});
        }
    }
    return keys;
}

// The key word for an ordinary character from the terminal (not Ctrl-\, not ESC), or 0.
uint16_t word_for_char(wint_t wc) {
    switch (wc) {
    case 13:
        return key_for(PcKey::enter);
    case 8:
    case 127:
        return key_for(PcKey::backspace);
    case 9:
        return key_for(PcKey::tab);
    case 0:
        return key_for(PcKey::digit_2, with_ctrl); // Ctrl-@
    case 29:
        return key_for(PcKey::right_bracket, with_ctrl);
    case 30:
        return key_for(PcKey::digit_6, with_ctrl); // Ctrl-^
    case 31:
        return key_for(PcKey::minus, with_ctrl); // Ctrl-_
    default:
        break;
    }
    if (wc >= 1 && wc <= 26) return key_for_ctrl(char('A' + wc - 1));
    int b = cp437_byte(char32_t(wc));
    return b < 0 ? 0 : key_for_char(uint8_t(b));
}

// Self-pipe for SIGWINCH, so a resize wakes the event loop.
int winch_pipe[2] = {-1, -1};

void on_winch(int) {
    int saved = errno;
    if (winch_pipe[1] >= 0) {
        char b = 1;
        ssize_t n = ::write(winch_pipe[1], &b, 1);
        (void)n;
    }
    errno = saved;
}

class TerminalDisplay final : public DisplayBackend {
  public:
    explicit TerminalDisplay(std::unique_ptr<TerminalImage> images) : images_(std::move(images)) {}
    ~TerminalDisplay() override { stop(); }

    void start() override {
        if (screen_) return;
        choose_utf8_locale();
        open_terminal();
        struct winsize ws {};
        bool kernel_knows = ::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0;
        if (images_ && !kernel_knows) {
            // The size in pixels the kernel does not know: asked before curses takes the terminal.
            const TerminalAnswers& a = terminal_answers();
            answered_width_px_ = a.width_px;
            answered_height_px_ = a.height_px;
        }
        have_shell_modes_ = ::tcgetattr(out_fd_, &shell_modes_) == 0;
        setup_curses();
        prepare_crash_restore();
        install_winch();
        // Terminals of the xterm kind keep a stack of titles: ours goes on top of the user's.
        titles_ = tigetflag("XT") > 0;
        push_title();
        host_notice_hold();
        host_notice_overlay(true);
        watch_input();
        invalidate();
        present(true);
    }

    void present(bool) override {
        if (!screen_ || suspended_) return;
        int rows = 0, cols = 0;
        getmaxyx(stdscr, rows, cols);
        if (images_ && video_kind() != VideoKind::text) {
            draw_picture(rows, cols);
            return;
        }
        if (picture_shown_) {
            write_out(images_->remove());
            picture_shown_ = false;
            invalidate();
        }
        if (rows < text_rows || cols < text_columns) {
            show_notice(rows, cols, "Please make the terminal at least 80 x 25");
            return;
        }
        if (video_kind() != VideoKind::text) {
            show_notice(rows, cols,
                        "This screen is in graphics mode: start with PC_DISPLAY=window");
            return;
        }
        if (notice_shown_) {
            notice_shown_ = false;
            invalidate();
        }
        // One buffer for every present: its room is kept from one to the next.
        out_text_.clear();
        screen_out_.update(video_memory(), hw_cursor_row(), hw_cursor_column(), cursor_visible(),
                           out_text_, host_notice_showing());
        write_out(out_text_);
        show_title();
    }

    bool uses_host_terminal() const override { return true; }
    // Each present is a write that wakes the host terminal (and, through a pty, a kernel worker):
    // text streaming in is shown 30 times a second instead of 60, at half the cost.
    uint64_t stream_interval_us() const override { return 33'000; }

    void suspend() override {
        if (!screen_ || suspended_) return;
        unwatch_input();
        exit_arm_terminal_restore(false); // the terminal is the executed program's for the time
        take_picture_away();
        write_out(screen_out_.leave_sequence());
        pop_title();
        endwin();
        suspended_ = true;
        host_notice_release();
    }

    void resume() override {
        if (!screen_ || !suspended_) return;
        suspended_ = false;
        host_notice_hold();
        reset_prog_mode();
        apply_size();
        take_screen();
        push_title();
        invalidate();
        watch_input();
        exit_arm_terminal_restore(true);
        present(true);
    }

    void stop() override {
        if (!screen_) return;
        exit_arm_terminal_restore(false);
        unwatch_input();
        if (winch_pipe[0] >= 0) unwatch_fd(winch_pipe[0]);
        if (!suspended_) {
            take_picture_away();
            write_out(screen_out_.leave_sequence());
            pop_title();
            endwin();
        }
        std::signal(SIGWINCH, SIG_DFL);
        // The curses screen stays allocated (curses keeps it reachable) until the process ends.
        ended_ = screen_;
        screen_ = nullptr;
        host_notice_release();
    }

    void tone(unsigned hz) override {
        if (hz != 0) bell();
    }

    void bell() override {
        if (!screen_ || suspended_) return;
        beep();
    }

  private:
    SCREEN* screen_ = nullptr;
    SCREEN* ended_ = nullptr; // the screen after stop
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool titles_ = false;       // the terminal takes titles (OSC 0) and keeps a title stack
    bool title_pushed_ = false; // the user's title is on the stack, ours is shown
    std::string title_shown_;
    bool watching_ = false;
    bool suspended_ = false;
    bool notice_shown_ = false;
    TerminalScreen screen_out_;
    std::string out_text_;                  // what a present writes
    std::unique_ptr<TerminalImage> images_; // null: graphics modes get a notice
    bool picture_shown_ = false;            // the terminal shows a picture, not the text screen
    IndexedFrame picture_;                  // the picture shown, and at what scale
    int picture_scale_ = 0;
    std::string picture_notice_; // the host notice on the bottom row below the picture
    int answered_width_px_ = 0, answered_height_px_ = 0; // the size the terminal said (CSI 14 t)
    termios shell_modes_{}; // the terminal's modes before curses took it
    bool have_shell_modes_ = false;
    // Escape handling: an ESC waits for what follows (Alt+key or Esc itself); a sequence that
    // curses did not know (CSI ... final, SS3 x) is dropped whole instead of typing its bytes.
    enum class EscState { none, esc, csi, ss3 };
    EscState esc_ = EscState::none;
    static constexpr int first_own_key_code = 0x7000;
    std::map<int, uint16_t> modified_words_;

    // ncursesw needs a UTF-8 locale to write the glyphs; C.UTF-8 stands in for a plain C locale.
    static void choose_utf8_locale() {
        std::setlocale(LC_CTYPE, "");
        const char* cs = nl_langinfo(CODESET);
        if (!cs || std::strcmp(cs, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    }

    [[noreturn]] static void give_up(const std::string& why) {
        std::fprintf(stderr, "%s (set PC_DISPLAY=headless to run without a screen)\n",
                     visible_text(why).c_str());
        std::exit(1);
    }

    void open_terminal() {
        int in_fd = -1, out_fd = -1;
        if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
            in_fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
            out_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        } else {
            int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
            if (tty < 0) give_up("No terminal to draw on (/dev/tty cannot be opened)");
            in_fd = tty;
            out_fd = ::fcntl(tty, F_DUPFD_CLOEXEC, 3);
        }
        if (in_fd < 0 || out_fd < 0) give_up("Cannot use the terminal");
        in_ = ::fdopen(in_fd, "r");
        out_ = ::fdopen(out_fd, "w");
        if (!in_ || !out_) give_up("Cannot use the terminal");
        in_fd_ = in_fd;
        out_fd_ = out_fd;
    }

    // What a crash puts back from its signal handler (exit.cpp): the modes the terminal had
    // before curses, the screen's own leave sequence (plain colours, the whole screen as the
    // scroll region, the cursor shown), then this terminal's strings to end the keypad mode and
    // leave the alternate screen. Prepared again whenever the size (and so the region) changes.
    void prepare_crash_restore() {
        if (!have_shell_modes_) return;
        std::string reset = screen_out_.leave_sequence();
        for (const char* cap : {"rmkx", "rmcup"}) {
            char* text = tigetstr(const_cast<char*>(cap));
            if (text && text != reinterpret_cast<char*>(-1)) reset += text;
        }
        if (images_) reset = images_->remove() + reset;
        reset += "\r\n";
        exit_set_terminal_restore(out_fd_, shell_modes_, reset);
        exit_arm_terminal_restore(!suspended_);
    }

    void setup_curses() {
        // What curses allocates for its screen lives until the process ends (also when newterm
        // fails, which curses does not free): not a leak for a leak checker.
        if (__lsan_disable) __lsan_disable();
        screen_ = newterm(nullptr, out_, in_);
        if (__lsan_enable) __lsan_enable();
        if (!screen_) {
            const char* term = std::getenv("TERM");
            if (!term || !*term) give_up("TERM is not set: the terminal type is unknown");
            give_up(std::string("Unknown terminal type \"") + term + "\"");
        }
        set_term(screen_);
        set_escdelay(25);
        raw();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        leaveok(stdscr, FALSE);
        scrollok(stdscr, FALSE);
        for (const ExtraKey& k : extra_keys)
            if (key_defined(k.sequence) == 0) define_key(k.sequence, k.code);
        // Modified keys: whatever code curses has for the sequence (or a code of our own) maps
        // to the PC's key word.
        int own_code = first_own_key_code;
        for (const ModifiedKey& k : modified_keys()) {
            int code = key_defined(k.sequence.c_str());
            if (code == 0 && define_key(k.sequence.c_str(), own_code) == OK) code = own_code++;
            if (code > 0) modified_words_[code] = k.word;
        }
        def_prog_mode();
        apply_size(); // the kernel's size, over LINES and COLUMNS from the environment
        int colours = has_colors() ? tigetnum("colors") : 0;
        termios modes{};
        bool line_feed_returns =
            ::tcgetattr(out_fd_, &modes) == 0 && (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR);
        screen_out_.init(colours >= 16 ? 16 : colours > 0 ? 8 : 0, line_feed_returns);
        screen_out_.set_terminal_rows(LINES);
        take_screen();
    }

    // Lets curses take the terminal (alternate screen, keypad mode) and clear it; from here on
    // the screen's cells are TerminalScreen's, and curses's own picture is left untouched so
    // that reading keys never redraws it.
    void take_screen() {
        clearok(curscr, TRUE);
        wnoutrefresh(stdscr);
        doupdate();
    }

    // Writes all of text to the terminal (plain write calls: also used from a crash signal).
    // The user's title is kept on the terminal's stack while ours is shown (CSI 22 t / 23 t).
    void push_title() {
        if (!titles_ || title_pushed_) return;
        write_out("\033[22;0t");
        title_pushed_ = true;
        title_shown_.clear();
    }
    void pop_title() {
        if (!title_pushed_) return;
        write_out("\033[23;0t");
        title_pushed_ = false;
    }
    void show_title() {
        if (!title_pushed_) return;
        const std::string& title = host_title();
        if (title == title_shown_) return;
        title_shown_ = title;
        std::string text = "\033]0;";
        for (char c : title)
            text += c >= 0x20 && c < 0x7F ? c : '?';
        write_out(text + "\007");
    }

    void write_out(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
    }

    void install_winch() {
        if (winch_pipe[0] < 0 && ::pipe2(winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &sa, nullptr);
        watch_fd(winch_pipe[0], fd_readable, [this](unsigned) {
            char buf[64];
            while (::read(winch_pipe[0], buf, sizeof buf) > 0) {
            }
            if (!screen_ || suspended_) return;
            apply_size();
            invalidate();
            present(true);
        });
    }

    // Tells curses the terminal's size as the kernel has it now.
    void apply_size() {
        struct winsize ws {};
        if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resize_term(ws.ws_row, ws.ws_col);
        screen_out_.set_terminal_rows(LINES);
        prepare_crash_restore(); // the scroll region to reset follows the size
        clearok(curscr, TRUE);
    }

    void watch_input() {
        if (watching_) return;
        watching_ = true;
        watch_fd(in_fd_, fd_readable, [this](unsigned) { read_keys(); });
    }

    void unwatch_input() {
        if (!watching_) return;
        watching_ = false;
        unwatch_fd(in_fd_);
    }

    void invalidate() {
        screen_out_.invalidate();
        picture_scale_ = 0;
    }

    // The graphics mode as a picture: the screen cleared the first time, then the picture at
    // the top left corner whenever it or its scale differs from what is shown.
    void draw_picture(int rows, int cols) {
        IndexedFrame frame = capture_indexed_frame();
        struct winsize ws {};
        int width_px = answered_width_px_, height_px = answered_height_px_;
        if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
            width_px = ws.ws_xpixel;
            height_px = ws.ws_ypixel;
        }
        int scale =
            terminal_image_scale(frame.width_px, frame.height_px, width_px, height_px, rows);
        std::string out;
        if (picture_shown_ && scale == picture_scale_ && frame == picture_) {
            picture_notice(rows, cols, out);
            write_out(out);
            return;
        }
        if (!picture_shown_ || scale != picture_scale_) {
            out += images_->remove();
            out += screen_out_.leave_sequence();
            out += "\033[?25l\033[H\033[2J";
            picture_shown_ = true;
            notice_shown_ = false;
            picture_notice_.clear();
        }
        out += "\033[H";
        images_->encode(frame, scale, out);
        picture_notice(rows, cols, out);
        write_out(out);
        picture_ = std::move(frame);
        picture_scale_ = scale;
        show_title();
    }

    // The host notice on the bottom row, which the picture leaves free (terminal_image_scale), in
    // reverse video as over the text screen; the row is cleared when the notice is over.
    void picture_notice(int rows, int cols, std::string& out) {
        const std::string& notice = host_notice_showing();
        if (notice == picture_notice_ || rows < 2 || cols < 5) return;
        out += "\033[" + std::to_string(rows) + ";1H\033[0m\033[2K";
        if (!notice.empty()) out += "\033[7m" + notice_row(notice, cols) + "\033[0m";
        picture_notice_ = notice;
    }

    // A host notice as the bottom row shows it (cols >= 5): in ASCII, cut to fit, filled out
    // to the last cell but one, which stays empty so that no terminal wraps or scrolls.
    static std::string notice_row(const std::string& notice, int cols) {
        const size_t width = size_t(cols - 1);
        std::string text = " " + notice;
        if (text.size() > width) text = text.substr(0, width - 3) + "...";
        text.resize(width, ' ');
        for (char& c : text)
            if (uint8_t(c) < 32 || uint8_t(c) >= 127) c = '?';
        return text;
    }

    void take_picture_away() {
        if (!picture_shown_) return;
        write_out(images_->remove() + "\033[H\033[2J");
        picture_shown_ = false;
        invalidate();
    }

    void show_notice(int rows, int cols, const char* text) {
        // Curses draws the notice on a terminal it repaints whole, in its plain state.
        if (!notice_shown_) {
            write_out(screen_out_.leave_sequence());
            clearok(curscr, TRUE);
        }
        werase(stdscr);
        int len = int(std::strlen(text));
        int y = rows / 2, x = cols > len ? (cols - len) / 2 : 0;
        mvwaddnstr(stdscr, y, x, text, cols);
        // A host notice goes on the bottom row, as over the PC's screen.
        const std::string& host = host_notice_showing();
        if (!host.empty() && rows > 2 && cols >= 5) {
            wattron(stdscr, A_REVERSE);
            mvwaddstr(stdscr, rows - 1, 0, notice_row(host, cols).c_str());
            wattroff(stdscr, A_REVERSE);
        }
        curs_set(0);
        wnoutrefresh(stdscr);
        doupdate();
        notice_shown_ = true;
        invalidate();
    }

    void read_keys() {
        for (;;) {
            wint_t wc = 0;
            int rc = wget_wch(stdscr, &wc);
            if (rc == ERR) break;
            if (rc == KEY_CODE_YES) {
                flush_esc();
                if (wc == KEY_RESIZE) {
                    invalidate();
                    present(true);
                    continue;
                }
                auto m = modified_words_.find(int(wc));
                uint16_t w =
                    m != modified_words_.end() ? m->second : word_for_function_key(int(wc));
                if (w) bios_key_typed(w);
                continue;
            }
            if (swallow_sequence(wc)) continue;
            if (esc_ == EscState::esc) {
                esc_ = EscState::none;
                if (wc == '[') {
                    esc_ = EscState::csi;
                    continue;
                }
                if (wc == 'O') {
                    esc_ = EscState::ss3;
                    continue;
                }
                if (uint16_t w = word_for_alt(wc)) {
                    bios_key_typed(w);
                    continue;
                }
                bios_key_typed(key_for(PcKey::esc));
            }
            if (wc == 27) {
                esc_ =
                    EscState::esc; // Esc alone, or the prefix of Alt+key: decided by what follows
                continue;
            }
            if (wc == 28) {
                bios_break_typed();
                continue;
            }
            if (uint16_t w = word_for_char(wc)) bios_key_typed(w);
        }
        flush_esc(); // nothing followed at once: the Esc key itself
    }

    // Inside an unknown sequence: drops wc and returns true while the sequence goes on.
    bool swallow_sequence(wint_t wc) {
        if (esc_ == EscState::ss3) {
            esc_ = EscState::none;
            return true;
        }
        if (esc_ != EscState::csi) return false;
        if (wc >= 0x20 && wc <= 0x3F) return true; // parameters and intermediates
        esc_ = EscState::none;
        return wc >= 0x40 && wc <= 0x7E; // the final byte; anything else is a key
    }

    void flush_esc() {
        EscState was = esc_;
        esc_ = EscState::none;
        if (was == EscState::esc) bios_key_typed(key_for(PcKey::esc));
    }
};

} // namespace

std::unique_ptr<DisplayBackend> make_terminal_display() {
    return std::make_unique<TerminalDisplay>(nullptr);
}

std::unique_ptr<DisplayBackend> make_sixel_display() {
    return std::make_unique<TerminalDisplay>(make_sixel_image());
}

std::unique_ptr<DisplayBackend> make_kitty_display() {
    return std::make_unique<TerminalDisplay>(make_kitty_image());
}

} // namespace pc
