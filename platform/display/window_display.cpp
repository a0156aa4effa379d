// The window back end (SDL2): the emulated monitor in one resizable window, host keys as BIOS
// key words, and the speaker as a square wave on the sound device.
//
// Picture: whatever mode is active, rendered by render_picture (text at 640 x 400 through the
// 8 x 16 console font, with a blinking underline cursor drawn here) and shown as a 4:3 monitor
// would: scaled with nearest-pixel sampling (sharp pixels) into the largest 4:3 rectangle of
// the window, black bars around it. Alt+Enter switches full screen on and off.
//
// Cost when idle: on X11 the event loop watches the X connection's descriptor and pumps SDL's
// events when it becomes readable, and a 50 ms timer turns the cursor blink and catches events
// that Xlib had already queued; elsewhere (SDL gives no descriptor) the timer runs every 10 ms.
// A frame is drawn only when the video state changed (generation counter or the
// bytes of video memory, which programs write directly), the cursor blink turned, or the
// window was exposed or resized.
//
// Keys: F1..F12 (with Shift, Ctrl, Alt), arrows, Home, End, PgUp, PgDn, Ins, Del (also on the
// keypad with Num Lock off), Enter, Backspace, Tab, Shift-Tab, Esc, Ctrl+letter (1..26),
// Alt+letter, Alt+digit, and text typed as code page 437 characters (SDL text input, so the
// host's keyboard layout applies). Pause (also Ctrl+Pause, Ctrl+Scroll Lock) is Ctrl-Break.
// Closing the window ends the program with exit code 0 through the exit chain.
//
// No display server: SDL falls back to its "offscreen" or "dummy" driver, which draws into
// nothing; make_window_display then declines with a reason, unless SDL_VIDEODRIVER asked for
// that driver.
//
// SDL2 is opened (dlopen) only when a window is asked for, so a program that draws in the
// terminal or headless never maps SDL2 and the libraries it brings (X11, Wayland, audio). The
// SDL functions used are pointers of the same names, filled from the library on that first call.
#include "platform/display/display.h"

#ifdef PC_HAVE_SDL2

#include <SDL.h>
#include <dlfcn.h>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/core/host_notice.h"
#include "platform/core/host_title.h"
#include "platform/exit.h"
#include "platform/font.h"
#include "platform/keys.h"
#include "platform/start.h"
#include "platform/video.h"
#include "platform/video_render.h"

namespace pc {
namespace {

// Every SDL function this file calls (SDL_GetWindowWMInfo, declared with the X11 headers at the
// end of the file, is looked up on its own).
// clang-format off
#define PC_SDL_FUNCTIONS(X) \
    X(SDL_CloseAudioDevice) X(SDL_CreateRenderer) X(SDL_CreateTexture) X(SDL_CreateWindow) \
    X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_FlashWindow) \
    X(SDL_FlushEvents) X(SDL_GetCurrentVideoDriver) X(SDL_GetDisplayUsableBounds) \
    X(SDL_GetError) X(SDL_GetRendererOutputSize) X(SDL_GetWindowSize) X(SDL_InitSubSystem) \
    X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_PollEvent) X(SDL_PumpEvents) \
    X(SDL_Quit) X(SDL_QuitSubSystem) X(SDL_RaiseWindow) X(SDL_RenderClear) X(SDL_RenderCopy) \
    X(SDL_RenderPresent) X(SDL_SetHint) X(SDL_SetRenderDrawColor) X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowMinimumSize) X(SDL_SetWindowSize) X(SDL_SetWindowTitle) X(SDL_ShowWindow) \
    X(SDL_UpdateTexture)
// clang-format on

// Pointers named as the functions: inside this namespace they hide the declarations of SDL.h.
#define PC_SDL_POINTER(name) decltype(&::name) name = nullptr;
PC_SDL_FUNCTIONS(PC_SDL_POINTER)
#undef PC_SDL_POINTER
void* sdl_get_window_wm_info = nullptr;

// Opens SDL2 and fills the pointers, once. False with a reason when the library or one of its
// functions is missing.
bool load_sdl(std::string* why) {
    static bool loaded = false;
    if (loaded) return true;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        *why = std::string("cannot open a window: SDL2 cannot be loaded (") +
               (error ? error : "libSDL2-2.0.so.0") + ")";
        return false;
    }
    bool complete = true;
#define PC_SDL_RESOLVE(name)                                                                       \
    name = reinterpret_cast<decltype(name)>(dlsym(library, #name));                                \
    complete = complete && name;
    PC_SDL_FUNCTIONS(PC_SDL_RESOLVE)
#undef PC_SDL_RESOLVE
    sdl_get_window_wm_info = dlsym(library, "SDL_GetWindowWMInfo");
    if (!complete) {
        *why = "cannot open a window: the SDL2 library found is too old";
        dlclose(library);
        return false;
    }
    loaded = true;
    return true;
}

// The descriptor of the window's X connection, or -1 (not X11). Defined at the end of the file,
// away from the X11 headers' macros.
int x11_connection_fd(SDL_Window* window);

constexpr uint64_t pump_interval_us = 10'000;         // without a descriptor to watch
constexpr uint64_t pump_interval_watched_us = 50'000; // with the X connection watched
constexpr uint64_t blink_half_period_us =
    266'667; // the cursor is on and off about 1.9 times a second
constexpr int base_width_px = 640, base_height_px = 480;
constexpr int audio_rate_hz = 44100;
constexpr int16_t tone_amplitude = 3000;

// Scan codes of A..Z (for Alt+letter, via key_for_alt) are in keys.h; digits 1..9, 0 here.
uint16_t alt_digit_word(int digit) {
    return key_word(uint8_t(digit == 0 ? 0x81 : 0x77 + digit), 0);
}

// Decodes UTF-8 text into code points (malformed bytes are skipped).
std::vector<char32_t> utf8_decode(const char* s) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        char32_t u = *p;
        int extra = 0;
        if (u >= 0xF0)
            u &= 0x07, extra = 3;
        else if (u >= 0xE0)
            u &= 0x0F, extra = 2;
        else if (u >= 0xC0)
            u &= 0x1F, extra = 1;
        else if (u >= 0x80) {
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            u = u << 6 | (*p & 0x3F);
        }
        if (ok) out.push_back(u);
    }
    return out;
}

// The key word of an F key (1..12) with its shift state.
uint16_t function_key_word(int n, bool shift, bool ctrl, bool alt) {
    if (n <= 10) {
        uint8_t base = alt ? 104 : ctrl ? 94 : shift ? 84 : scan::f1;
        return key_word(uint8_t(base + n - 1), 0);
    }
    uint8_t base = alt ? 0x8B : ctrl ? 0x89 : shift ? 0x87 : 0x85;
    return key_word(uint8_t(base + n - 11), 0);
}

// The key word of a cursor-block key, or 0.
uint16_t cursor_key_word(SDL_Keycode k, bool ctrl) {
    switch (k) {
    case SDLK_UP:
        return key_word(ctrl ? 0x8D : scan::up, 0);
    case SDLK_DOWN:
        return key_word(ctrl ? 0x91 : scan::down, 0);
    case SDLK_LEFT:
        return key_word(ctrl ? 0x73 : scan::left, 0);
    case SDLK_RIGHT:
        return key_word(ctrl ? 0x74 : scan::right, 0);
    case SDLK_HOME:
        return key_word(ctrl ? 0x77 : scan::home, 0);
    case SDLK_END:
        return key_word(ctrl ? 0x75 : scan::end, 0);
    case SDLK_PAGEUP:
        return key_word(ctrl ? 0x84 : scan::pgup, 0);
    case SDLK_PAGEDOWN:
        return key_word(ctrl ? 0x76 : scan::pgdn, 0);
    case SDLK_INSERT:
        return key_word(scan::ins, 0);
    case SDLK_DELETE:
        return key_word(scan::del, 0);
    default:
        return 0;
    }
}

// Keypad keys with Num Lock off act as the cursor block.
SDL_Keycode keypad_as_cursor(SDL_Keycode k) {
    switch (k) {
    case SDLK_KP_8:
        return SDLK_UP;
    case SDLK_KP_2:
        return SDLK_DOWN;
    case SDLK_KP_4:
        return SDLK_LEFT;
    case SDLK_KP_6:
        return SDLK_RIGHT;
    case SDLK_KP_7:
        return SDLK_HOME;
    case SDLK_KP_1:
        return SDLK_END;
    case SDLK_KP_9:
        return SDLK_PAGEUP;
    case SDLK_KP_3:
        return SDLK_PAGEDOWN;
    case SDLK_KP_0:
        return SDLK_INSERT;
    case SDLK_KP_PERIOD:
        return SDLK_DELETE;
    default:
        return 0;
    }
}

// The square wave of the speaker, filled on SDL's audio thread.
struct Speaker {
    std::atomic<unsigned> hz{0};
    double phase = 0; // audio thread only
    static void fill(void* self, Uint8* stream, int len) {
        auto* s = static_cast<Speaker*>(self);
        auto* out = reinterpret_cast<int16_t*>(stream);
        int n = len / int(sizeof(int16_t));
        unsigned hz = s->hz.load(std::memory_order_relaxed);
        double step = hz ? double(hz) / audio_rate_hz : 0;
        for (int i = 0; i < n; ++i) {
            if (!hz) {
                out[i] = 0;
                continue;
            }
            out[i] = s->phase < 0.5 ? tone_amplitude : int16_t(-tone_amplitude);
            s->phase += step;
            if (s->phase >= 1) s->phase -= 1;
        }
    }
};

class WindowDisplay final : public DisplayBackend {
  public:
    explicit WindowDisplay(SDL_Window* window, SDL_Renderer* renderer)
        : window_(window), renderer_(renderer) {}
    ~WindowDisplay() override {
        stop();
        release();
    }

    void start() override {
        if (!window_ || started_ || stopped_) return;
        started_ = true;
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
        x11_fd_ = x11_connection_fd(window_);
        if (x11_fd_ >= 0) watch_fd(x11_fd_, fd_readable, [this](unsigned) { pump(); });
        schedule_pump();
        host_notice_overlay(true);
        dirty_ = true;
        present(true);
    }

    void present(bool) override {
        if (!window_ || stopped_) return;
        bool blink = blink_on();
        if (!dirty_ && !video_changed() && blink == shown_blink_ &&
            notice_text() == shown_notice_ && host_title() == shown_title_)
            return;
        draw(blink);
    }

    // A shell runs in the host terminal: the window says so until it is back.
    void suspend() override {
        if (!window_) return;
        suspended_ = true;
        dirty_ = true;
        present(true);
    }

    void resume() override {
        if (!window_ || !suspended_) return;
        suspended_ = false;
        // Keys pressed into the window while the shell ran are not the program's.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
        dirty_ = true;
        present(true);
    }

    // Only what is safe from a crash signal: the speaker falls silent and the event loop lets
    // go. The window itself needs no putting back (the display server removes it with the
    // process); SDL is shut down by the destructor, on the normal way out.
    void stop() override {
        speaker_.hz.store(0, std::memory_order_relaxed);
        // Keys typed into the host terminal meanwhile were not for the shell that gets it back.
        if (!stopped_ && ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp())
            ::tcflush(STDIN_FILENO, TCIFLUSH);
        if (x11_fd_ >= 0) unwatch_fd(x11_fd_);
        x11_fd_ = -1;
        pump_timer_.cancel();
        stopped_ = true;
    }

    void tone(unsigned hz) override {
        if (!window_ || stopped_) return;
        if (hz && !audio_ && !audio_failed_) open_audio();
        speaker_.hz.store(hz, std::memory_order_relaxed);
        if (audio_) SDL_PauseAudioDevice(audio_, hz == 0 ? 1 : 0);
    }

    void bell() override {
        if (window_ && !stopped_) SDL_FlashWindow(window_, SDL_FLASH_BRIEFLY);
    }

  private:
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Texture* notice_texture_ = nullptr; // 640 x 16: the host notice as one text row
    int texture_w_ = 0, texture_h_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    bool suspended_ = false;
    bool dirty_ = true; // the window needs drawing whatever the video state
    bool fullscreen_ = false;
    int windowed_w_ = 0, windowed_h_ = 0; // the size before full screen
    bool suppress_text_ = false;          // the text event of an Alt/Ctrl key already handled
    Timer pump_timer_{[this] {
        pump();
        if (window_ && !stopped_) schedule_pump();
    }};
    int x11_fd_ = -1;

    // What the window shows now.
    uint64_t shown_generation_ = 0;
    VideoKind shown_kind_ = VideoKind::text;
    uint8_t shown_mode_ = 0xFF;
    std::vector<uint8_t> shown_memory_;
    GraphicsFrame shown_frame_;
    bool shown_blink_ = false;
    std::string shown_notice_;
    std::string shown_title_;

    SDL_AudioDeviceID audio_ = 0;
    bool audio_failed_ = false;
    Speaker speaker_;

    void release() {
        if (audio_) SDL_CloseAudioDevice(audio_);
        audio_ = 0;
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        if (notice_texture_) SDL_DestroyTexture(notice_texture_);
        notice_texture_ = nullptr;
        if (renderer_) SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
        if (window_) {
            SDL_DestroyWindow(window_);
            window_ = nullptr;
            SDL_Quit();
        }
    }

    static bool text_cursor_shown() {
        return video_kind() == VideoKind::text && cursor_visible() && hw_cursor_column() >= 0 &&
               hw_cursor_column() < text_columns && hw_cursor_row() >= 0 &&
               hw_cursor_row() < text_rows;
    }

    static bool blink_on() {
        return text_cursor_shown() && (now_us() / blink_half_period_us) % 2 == 0;
    }

    size_t memory_bytes() const {
        return video_kind() == VideoKind::text   ? text_bytes
               : video_kind() == VideoKind::cga4 ? 0x4000
                                                 : 0;
    }

    bool video_changed() const {
        if (video_generation() != shown_generation_ || video_kind() != shown_kind_ ||
            bios_video_mode() != shown_mode_)
            return true;
        size_t n = memory_bytes();
        if (n && (shown_memory_.size() != n ||
                  std::memcmp(shown_memory_.data(), video_memory(), n) != 0))
            return true;
        if (video_kind() == VideoKind::indexed) {
            const GraphicsFrame& f = graphics_frame();
            if (f.width_px != shown_frame_.width_px || f.height_px != shown_frame_.height_px ||
                f.pixels != shown_frame_.pixels ||
                std::memcmp(f.palette.data(), shown_frame_.palette.data(), sizeof f.palette) != 0)
                return true;
        }
        return false;
    }

    void remember_shown(bool blink) {
        shown_generation_ = video_generation();
        shown_kind_ = video_kind();
        shown_mode_ = bios_video_mode();
        size_t n = memory_bytes();
        shown_memory_.assign(video_memory(), video_memory() + n);
        if (shown_kind_ == VideoKind::indexed)
            shown_frame_ = graphics_frame();
        else
            shown_frame_ = GraphicsFrame{};
        shown_blink_ = blink;
        dirty_ = false;
    }

    // An underline cursor in the colour of its cell's character, on the cell's last two rows.
    static void draw_cursor(Picture& pic) {
        int col = hw_cursor_column(), row = hw_cursor_row();
        uint8_t attr = video_memory()[(row * text_columns + col) * 2 + 1];
        Rgb fg = text_colour(attr & 15);
        for (int y = font_height_px - 2; y < font_height_px; ++y)
            for (int x = 0; x < font_width_px; ++x)
                pic.pixels[size_t(row * font_height_px + y) * size_t(pic.width_px) +
                           size_t(col * font_width_px + x)] = fg;
    }

    // The 4:3 rectangle (or the frame's own shape on a 4:3 monitor) centred in the window.
    SDL_Rect picture_rect(int pic_w, int pic_h) const {
        int out_w = 0, out_h = 0;
        SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
        double aspect = 4.0 / 3.0;
        if (video_kind() == VideoKind::indexed && pic_h > 0) {
            double pa = graphics_frame().pixel_aspect;
            aspect = pa > 0 ? pic_w * pa / pic_h : aspect;
        }
        int w = out_w, h = int(out_w / aspect + 0.5);
        if (h > out_h) {
            h = out_h;
            w = int(out_h * aspect + 0.5);
        }
        return SDL_Rect{(out_w - w) / 2, (out_h - h) / 2, w, h};
    }

    void draw(bool blink) {
        Picture pic = render_picture();
        if (pic.width_px <= 0 || pic.height_px <= 0) return;
        if (blink && video_kind() == VideoKind::text && pic.width_px == 640 && pic.height_px == 400)
            draw_cursor(pic);
        if (!texture_ || texture_w_ != pic.width_px || texture_h_ != pic.height_px) {
            if (texture_) SDL_DestroyTexture(texture_);
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                         SDL_TEXTUREACCESS_STREAMING, pic.width_px, pic.height_px);
            texture_w_ = pic.width_px;
            texture_h_ = pic.height_px;
            if (!texture_) return;
        }
        SDL_UpdateTexture(texture_, nullptr, pic.pixels.data(), pic.width_px * 3);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_Rect dst = picture_rect(pic.width_px, pic.height_px);
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
        std::string notice = notice_text();
        if (!notice.empty()) draw_notice(notice, dst);
        std::string title = host_title();
        if (title != shown_title_) {
            SDL_SetWindowTitle(window_, title.c_str());
            shown_title_ = title;
        }
        SDL_RenderPresent(renderer_);
        remember_shown(blink);
        shown_notice_ = notice;
    }

    // What the bottom row says: where the shell runs while there is one, else the host notice.
    std::string notice_text() const {
        if (suspended_)
            return std::string("The shell runs in the terminal you started ") + program_name() +
                   " from: type exit there";
        return host_notice_showing();
    }

    // A host notice over the picture's bottom text row (a 25th of its height, in any mode), in
    // black on light grey with the console font, cut with "..." when longer than 80 characters.
    void draw_notice(const std::string& text, const SDL_Rect& picture) {
        std::vector<uint8_t> cells(text_bytes, 0);
        std::string row = " " + text;
        if (row.size() > size_t(text_columns)) row = row.substr(0, text_columns - 3) + "...";
        row.resize(text_columns, ' ');
        const size_t notice_row = size_t(text_rows - 1) * text_columns;
        for (int c = 0; c < text_columns; ++c) {
            uint8_t b = uint8_t(row[size_t(c)]);
            cells[(notice_row + size_t(c)) * 2] = b >= 32 && b < 127 ? b : '?';
            cells[(notice_row + size_t(c)) * 2 + 1] = 0x70;
        }
        Picture pic = render_text_cells(cells.data());
        if (pic.width_px != 640 || pic.height_px != 400) return;
        if (!notice_texture_) {
            notice_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                                SDL_TEXTUREACCESS_STREAMING, 640, font_height_px);
            if (!notice_texture_) return;
        }
        const Rgb* last_row = pic.pixels.data() + size_t(24 * font_height_px) * 640;
        SDL_UpdateTexture(notice_texture_, nullptr, last_row, 640 * 3);
        int h = picture.h / text_rows;
        SDL_Rect strip{picture.x, picture.y + picture.h - h, picture.w, h};
        SDL_RenderCopy(renderer_, notice_texture_, nullptr, &strip);
    }

    void schedule_pump() {
        uint64_t interval_us = x11_fd_ >= 0 ? pump_interval_watched_us : pump_interval_us;
        pump_timer_.arm_at(now_us() + interval_us);
    }

    void pump() {
        SDL_Event e;
        while (window_ && !stopped_ && SDL_PollEvent(&e))
            handle(e);
        if (window_ && !stopped_ && !suspended_ && blink_on() != shown_blink_) present(false);
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            close_requested();
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                close_requested();
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SHOWN:
                dirty_ = true;
                present(true);
                break;
            default:
                break;
            }
            break;
        case SDL_KEYDOWN:
            if (!suspended_) key_down(e.key.keysym);
            break;
        case SDL_TEXTINPUT:
            if (!suspended_) text_input(e.text.text);
            break;
        default:
            break;
        }
    }

    void close_requested() {
        if (exit_halting()) return;
        halt(0);
    }

    void toggle_fullscreen() {
        fullscreen_ = !fullscreen_;
        if (fullscreen_) SDL_GetWindowSize(window_, &windowed_w_, &windowed_h_);
        SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        // Back to the size it had: not every window manager restores it.
        if (!fullscreen_ && windowed_w_ > 0) SDL_SetWindowSize(window_, windowed_w_, windowed_h_);
        dirty_ = true;
    }

    void key_down(const SDL_Keysym& ks) {
        suppress_text_ = false;
        SDL_Keycode k = ks.sym;
        Uint16 mod = ks.mod;
        bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL;
        bool alt = (mod & KMOD_ALT) && !(mod & KMOD_MODE); // AltGr types text instead
        bool num = mod & KMOD_NUM;

        if (alt && (k == SDLK_RETURN || k == SDLK_KP_ENTER)) {
            toggle_fullscreen();
            suppress_text_ = true;
            return;
        }
        if (k == SDLK_PAUSE || (ctrl && k == SDLK_SCROLLLOCK)) {
            bios_break_typed();
            return;
        }
        if (k >= SDLK_F1 && k <= SDLK_F12) {
            bios_key_typed(function_key_word(int(k - SDLK_F1) + 1, shift, ctrl, alt));
            return;
        }
        if (!num)
            if (SDL_Keycode c = keypad_as_cursor(k)) k = c;
        if (uint16_t w = cursor_key_word(k, ctrl)) {
            bios_key_typed(w);
            return;
        }
        switch (k) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            bios_key_typed(key_word(scan::enter, ctrl ? 10 : 13));
            return;
        case SDLK_BACKSPACE:
            bios_key_typed(key_word(scan::backspace, ctrl ? 127 : 8));
            return;
        case SDLK_TAB:
            bios_key_typed(key_word(scan::tab, shift ? 0 : 9));
            return;
        case SDLK_ESCAPE:
            bios_key_typed(key_word(scan::esc, 27));
            return;
        default:
            break;
        }
        if (alt || ctrl) {
            if (k >= SDLK_a && k <= SDLK_z) {
                char letter = char('A' + (k - SDLK_a));
                bios_key_typed(alt ? key_for_alt(letter) : key_for_ctrl(letter));
                suppress_text_ = true;
                return;
            }
            if (alt && k >= SDLK_0 && k <= SDLK_9) {
                bios_key_typed(alt_digit_word(int(k - SDLK_0)));
                suppress_text_ = true;
                return;
            }
        }
        // Everything else arrives as text.
    }

    void text_input(const char* text) {
        if (suppress_text_) {
            suppress_text_ = false;
            return;
        }
        for (char32_t u : utf8_decode(text)) {
            int b = cp437_byte(u);
            if (b >= 0) bios_key_typed(key_for_char(uint8_t(b)));
        }
    }

    void open_audio() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            audio_failed_ = true;
            return;
        }
        SDL_AudioSpec want{}, have{};
        want.freq = audio_rate_hz;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        want.callback = &Speaker::fill;
        want.userdata = &speaker_;
        audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!audio_) audio_failed_ = true; // no sound device: tones are silently skipped
    }
};

// The initial size: the largest whole multiple of 640 x 480 that fits the desktop comfortably.
void initial_size(int* w, int* h) {
    int k = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        while (base_width_px * (k + 1) <= usable.w * 9 / 10 &&
               base_height_px * (k + 1) <= usable.h * 9 / 10)
            ++k;
    *w = base_width_px * k;
    *h = base_height_px * k;
}

} // namespace

std::unique_ptr<DisplayBackend> make_window_display(std::string* why) {
    std::string dummy;
    if (!why) why = &dummy;
    if (!text_font()) {
        *why = font_error();
        return nullptr;
    }
    if (!load_sdl(why)) return nullptr;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Without a display server SDL would probe its drivers (and print their complaints) only to
    // end up drawing into nothing.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !(asked && *asked)) {
        *why = "no display server to open a window on: DISPLAY and WAYLAND_DISPLAY are not set";
        return nullptr;
    }
    // Only the drivers of the display servers that are there (others print complaints).
    if (!(asked && *asked))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, set("WAYLAND_DISPLAY") ? "wayland,x11" : "x11");
    // The platform handles the termination signals itself (exit chain).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = std::string("no display server to open a window on: ") + SDL_GetError();
        return nullptr;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string got = driver ? driver : "";
    if ((got == "offscreen" || got == "dummy" || got.empty()) && !(asked && got == asked)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        *why = std::string("no display server to open a window on: SDL found only its \"") + got +
               "\" driver";
        return nullptr;
    }
    int w = 0, h = 0;
    initial_size(&w, &h);
    SDL_Window* window =
        SDL_CreateWindow(program_name(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                         SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        *why = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(window, 320, 240);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        *why = std::string("cannot draw in a window: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<WindowDisplay>(window, renderer);
}

} // namespace pc

#include <SDL_syswm.h>

namespace pc {
namespace {
int x11_connection_fd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    auto get_wm_info = reinterpret_cast<decltype(&::SDL_GetWindowWMInfo)>(sdl_get_window_wm_info);
    if (!get_wm_info) return -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (get_wm_info(window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
        return ConnectionNumber(info.info.x11.display);
#else
    (void)window;
#endif
    return -1;
}
} // namespace
} // namespace pc

#else // no SDL2 at build time

namespace pc {
std::unique_ptr<DisplayBackend> make_window_display(std::string* why) {
    if (why) *why = "this build has no window support (SDL2 was not found)";
    return nullptr;
}
} // namespace pc

#endif
