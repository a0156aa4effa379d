// The window back end (SDL2): the emulated monitor in one resizable window, host keys as BIOS
// key words, and the speaker as a square wave on the sound device.
//
// Picture: the mode's rows of palette indices (indexed_screen_row, text through the 8 x 16
// console font with a blinking underline cursor added here) go through a palette of the
// window's own pixel format straight into what the window shows, only the rows that changed,
// in one pass: no picture in between and no conversion inside SDL. Nothing is presented when
// nothing changed.
//
// Size: the picture is a whole multiple k of the mode's width at its 4:3 shape (k as large as
// fits; only a window narrower than the mode gets a smaller, filtered picture), centred with
// black bars. Every source pixel becomes a block of one size. Where the 4:3 height is not a
// whole multiple (320 x 200 at 3 x is 960 x 720, 3.6 lines a row) a row is drawn as a sharp
// step: scaled up by the next whole multiple, then filtered down once to the final height, so
// every row keeps its height and meets the next in at most one blended line; nothing is
// dropped or doubled. The window opens at the mode's largest whole multiple that fits the
// screen (1024 x 768 at 1 x, 640 x 480 at 1 x or 2 x, 320 x 200 at 3 x or more) and follows a
// mode change to the new mode's size until the user resizes it. Alt+Enter switches full screen
// on and off; the same rule places the picture there.
//
// Drawing: on a real GPU an accelerated SDL renderer shows a streaming texture of the window's
// size. Without one (no GPU, or an OpenGL that is a software rasteriser: llvmpipe, softpipe,
// swrast, found by a probe in a child process so this one never maps the GL libraries) the
// window's own framebuffer is drawn into (X11 shared memory) and only the changed lines are put
// to the server. PC_RENDERER=gl or software chooses instead.
//
// Cost when idle: on X11 the event loop watches the X connection's descriptor and pumps SDL's
// events when it becomes readable; after every draw (which talks to the server, and may leave
// events read into Xlib's queue) the events are pumped too, so nothing waits unseen and no
// timer is needed. Only a blinking text cursor arms a timer, for its next turn. Elsewhere (SDL
// gives no descriptor) a timer pumps every 10 ms.
//
// Keys: the F keys, the editing and cursor block, the keypad (Num Lock as the host has it),
// Enter, Backspace, Tab and Esc, plain or with Shift, Ctrl or Alt, and the main block's keys with
// Ctrl or Alt, as the PC keyboard table gives them (keys.h); everything else typed is text, taken
// as code page 437 characters (SDL text input, so the host's keyboard layout applies). Pause
// (also Ctrl+Pause, Ctrl+Scroll Lock) is Ctrl-Break.
// Closing the window ends the program with exit code 0 through the exit chain.
//
// A screen saver's window (XScreenSaver hands its hacks one, start.h): the picture is drawn into
// that foreign X window at its whole size by the same rules, with no keys, no title and no
// sizing of the window; its going away (looked for four times a second) ends the program with
// exit code 0. X errors about it are noted instead of ending the process.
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
#include <glob.h>
#include <poll.h>
#include <sys/wait.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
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
#include "platform/video.h"
#include "platform/video_render.h"

namespace pc {
namespace {

// Every SDL function this file calls (SDL_GetWindowWMInfo, declared with the X11 headers at the
// end of the file, is looked up on its own).
// clang-format off
#define PC_SDL_FUNCTIONS(X) \
    X(SDL_AllocFormat) X(SDL_CloseAudioDevice) X(SDL_CreateRenderer) X(SDL_CreateTexture) \
    X(SDL_CreateWindow) X(SDL_CreateWindowFrom) X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow) \
    X(SDL_FlashWindow) X(SDL_FlushEvents) X(SDL_FreeFormat) X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDisplayUsableBounds) X(SDL_GetError) X(SDL_GetRendererOutputSize) \
    X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowSize) X(SDL_GetWindowSurface) \
    X(SDL_GL_CreateContext) X(SDL_GL_GetProcAddress) X(SDL_InitSubSystem) X(SDL_MapRGB) \
    X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_PollEvent) X(SDL_PumpEvents) \
    X(SDL_Quit) X(SDL_QuitSubSystem) X(SDL_RaiseWindow) X(SDL_RenderClear) X(SDL_RenderCopy) \
    X(SDL_RenderPresent) X(SDL_SetHint) X(SDL_SetRenderDrawColor) X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowMinimumSize) X(SDL_SetWindowPosition) X(SDL_SetWindowSize) \
    X(SDL_SetWindowTitle) X(SDL_ShowWindow) X(SDL_UpdateTexture) X(SDL_UpdateWindowSurface) \
    X(SDL_UpdateWindowSurfaceRects)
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
// Whether the X window of an SDL window still exists (true where that cannot be told), and the
// root window of the display in DISPLAY (0 when there is none).
bool x11_window_exists(SDL_Window* window);
unsigned long x11_root_window();

constexpr uint64_t foreign_check_interval_us = 250'000;

constexpr uint64_t pump_interval_us = 10'000; // without a descriptor to watch
constexpr uint64_t blink_half_period_us =
    266'667; // the cursor is on and off about 1.9 times a second
constexpr int audio_rate_hz = 44100;
constexpr int16_t tone_amplitude = 3000;
constexpr uint64_t gl_probe_timeout_ms = 5000;

// ---- How the window draws ----

// The name OpenGL gives its renderer, asked in a child process (so that this one never maps the
// GL libraries), or "" when there is no OpenGL or the probe fails. Called before SDL's video is
// started here, so the child starts its own.
std::string gl_renderer_name() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return "";
    }
    if (child == 0) {
        close(fds[0]);
        std::string name;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            SDL_Window* w =
                SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
            if (w && SDL_GL_CreateContext(w)) {
                using GetString = const unsigned char* (*)(unsigned);
                auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
                const unsigned char* r = get ? get(0x1F01 /* GL_RENDERER */) : nullptr;
                if (r) name = reinterpret_cast<const char*>(r);
            }
        }
        ssize_t ignored = write(fds[1], name.data(), name.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string name;
    char buf[256];
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, int(gl_probe_timeout_ms)) > 0) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        name.append(buf, size_t(n));
    }
    close(fds[0]);
    kill(child, SIGKILL); // a probe that hangs is given up
    waitpid(child, nullptr, 0);
    return name;
}

bool software_rasteriser(const std::string& gl_renderer) {
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (gl_renderer.find(soft) != std::string::npos) return true;
    return gl_renderer.empty();
}

// Whether this machine has a GPU at all: a DRM device node.
bool has_gpu_device() {
    glob_t g{};
    bool any = glob("/dev/dri/*", 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return any;
}

enum class Drawing { accelerated, framebuffer };

// PC_RENDERER (gl or software), else an accelerated renderer only with a GPU that OpenGL really
// uses. False with a reason for a value that is neither.
bool choose_drawing(Drawing* drawing, std::string* why) {
    const char* asked = std::getenv("PC_RENDERER");
    std::string value = asked ? asked : "";
    if (value == "gl") {
        *drawing = Drawing::accelerated;
    } else if (value == "software") {
        *drawing = Drawing::framebuffer;
    } else if (value.empty()) {
        *drawing = has_gpu_device() && !software_rasteriser(gl_renderer_name())
                       ? Drawing::accelerated
                       : Drawing::framebuffer;
    } else {
        *why = "PC_RENDERER must be gl or software, not \"" + value + "\"";
        return false;
    }
    return true;
}

// ---- Where the picture goes ----

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The picture of a mode src_w x src_h whose shape on the monitor is aspect (width / height) in
// an output of out_w x out_h: the largest whole multiple of its width whose height at that shape
// fits, centred; in an output narrower than one multiple, the largest rectangle of that shape.
Rect place_picture(int src_w, double aspect, int out_w, int out_h) {
    auto height_of = [aspect](int w) { return int(std::lround(w / aspect)); };
    int k = 0;
    while ((k + 1) * src_w <= out_w && height_of((k + 1) * src_w) <= out_h)
        ++k;
    Rect r;
    if (k > 0) {
        r.w = k * src_w;
        r.h = height_of(r.w);
    } else {
        r.w = out_w;
        r.h = height_of(out_w);
        if (r.h > out_h) r.h = out_h, r.w = int(std::lround(out_h * aspect));
    }
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

// Columns lo..hi-1.
struct Span {
    int lo = 0, hi = 0;
};

// The first column at which rows a and b of n columns differ (n when none), and one past the
// last (0 when none), eight columns at a time.
int first_difference(const uint8_t* a, const uint8_t* b, int n) {
    int i = 0;
    for (uint64_t x, y; i + 8 <= n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

int last_difference_end(const uint8_t* a, const uint8_t* b, int n) {
    int i = n;
    for (uint64_t x, y; i >= 8; i -= 8) {
        std::memcpy(&x, a + i - 8, 8);
        std::memcpy(&y, b + i - 8, 8);
        if (x != y) break;
    }
    while (i > 0 && a[i - 1] == b[i - 1])
        --i;
    return i;
}

// A source row expanded into output pixels: which, and which of its columns.
struct Expanded {
    int row = -1;
    Span span;
};

// What one output line (or column) shows: source line a, blended with line b by weight/256.
struct Tap {
    int a = 0, b = 0;
    unsigned weight = 0;
};

// The taps of n_out output lines showing n_in source lines as a sharp step: the source scaled
// up by m, the smallest whole multiple at least as large as the output (none when the output is
// smaller), then sampled linearly. A whole multiple gives every line its source line unblended;
// otherwise each boundary between two source lines gets at most one blended output line.
std::vector<Tap> sharp_taps(int n_in, int n_out) {
    std::vector<Tap> taps(size_t(std::max(n_out, 0)));
    if (n_in <= 0 || n_out <= 0) return taps;
    int m = std::max(1, (n_out + n_in - 1) / n_in);
    int n_mid = n_in * m;
    for (int i = 0; i < n_out; ++i) {
        Tap& t = taps[size_t(i)];
        if (n_out % n_in == 0) {
            t.a = t.b = i / (n_out / n_in);
            continue;
        }
        double pos = (i + 0.5) * n_mid / n_out - 0.5;
        pos = std::clamp(pos, 0.0, double(n_mid - 1));
        int lo = int(pos), hi = std::min(lo + 1, n_mid - 1);
        t.a = lo / m;
        t.b = hi / m;
        t.weight = t.a == t.b ? 0 : unsigned(std::lround((pos - lo) * 256));
        if (t.weight == 0) t.b = t.a;
        if (t.weight == 256) t.a = t.b, t.weight = 0;
    }
    return taps;
}

// a and b mixed by weight/256 in each of their four bytes, whatever the pixel format.
inline uint32_t blend(uint32_t a, uint32_t b, unsigned weight) {
    unsigned keep = 256 - weight;
    uint32_t rb = ((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight) >> 8 & 0x00FF00FFu;
    uint32_t ga = ((a >> 8 & 0x00FF00FFu) * keep + (b >> 8 & 0x00FF00FFu) * weight) & 0xFF00FF00u;
    return rb | ga;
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

// The PC key of an SDL key that is not typed as text: the editing and cursor block, the keypad,
// Enter, Backspace, Tab and Esc.
std::optional<PcKey> control_key(SDL_Keycode k) {
    switch (k) {
    case SDLK_UP:
        return PcKey::up;
    case SDLK_DOWN:
        return PcKey::down;
    case SDLK_LEFT:
        return PcKey::left;
    case SDLK_RIGHT:
        return PcKey::right;
    case SDLK_HOME:
        return PcKey::home;
    case SDLK_END:
        return PcKey::end;
    case SDLK_PAGEUP:
        return PcKey::pgup;
    case SDLK_PAGEDOWN:
        return PcKey::pgdn;
    case SDLK_INSERT:
        return PcKey::ins;
    case SDLK_DELETE:
        return PcKey::del;
    case SDLK_KP_PERIOD:
        return PcKey::pad_dot;
    case SDLK_KP_DIVIDE:
        return PcKey::pad_slash;
    case SDLK_KP_MULTIPLY:
        return PcKey::pad_star;
    case SDLK_KP_MINUS:
        return PcKey::pad_minus;
    case SDLK_KP_PLUS:
        return PcKey::pad_plus;
    case SDLK_KP_ENTER:
        return PcKey::pad_enter;
    case SDLK_RETURN:
        return PcKey::enter;
    case SDLK_BACKSPACE:
        return PcKey::backspace;
    case SDLK_TAB:
        return PcKey::tab;
    case SDLK_ESCAPE:
        return PcKey::esc;
    default:
        break;
    }
    if (k == SDLK_KP_0) return pad_digit_key(0);
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return pad_digit_key(int(k - SDLK_KP_1) + 1);
    return std::nullopt;
}

// The PC key of an SDL key of the main block that types text (letters, digits, punctuation,
// Space), for the words it gives with Ctrl or Alt.
std::optional<PcKey> typing_key(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return letter_key(char('a' + (k - SDLK_a)));
    if (k >= SDLK_0 && k <= SDLK_9) return digit_key(int(k - SDLK_0));
    switch (k) {
    case SDLK_BACKQUOTE:
        return PcKey::backquote;
    case SDLK_MINUS:
        return PcKey::minus;
    case SDLK_EQUALS:
        return PcKey::equals;
    case SDLK_LEFTBRACKET:
        return PcKey::left_bracket;
    case SDLK_RIGHTBRACKET:
        return PcKey::right_bracket;
    case SDLK_BACKSLASH:
        return PcKey::backslash;
    case SDLK_SEMICOLON:
        return PcKey::semicolon;
    case SDLK_QUOTE:
        return PcKey::quote;
    case SDLK_COMMA:
        return PcKey::comma;
    case SDLK_PERIOD:
        return PcKey::period;
    case SDLK_SLASH:
        return PcKey::slash;
    case SDLK_SPACE:
        return PcKey::space;
    default:
        return std::nullopt;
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
    WindowDisplay(SDL_Window* window, SDL_Renderer* renderer, int w, int h, bool foreign)
        : window_(window), renderer_(renderer), foreign_(foreign), set_w_(w), set_h_(h) {}
    ~WindowDisplay() override {
        stop();
        release();
    }

    void start() override {
        if (!window_ || started_ || stopped_) return;
        started_ = true;
        if (foreign_) {
            foreign_timer_.arm_at(now_us() + foreign_check_interval_us);
        } else {
            SDL_ShowWindow(window_);
            SDL_RaiseWindow(window_);
        }
        x11_fd_ = x11_connection_fd(window_);
        if (x11_fd_ >= 0)
            watch_fd(x11_fd_, fd_readable, [this](unsigned) { pump(); });
        else
            pump_timer_.arm_at(now_us() + pump_interval_us);
        host_notice_overlay(true);
        full_ = true;
        present(true);
    }

    void present(bool) override {
        if (!window_ || stopped_) return;
        draw();
        if (!pumping_) pump();
    }

    // A shell runs in the host terminal: the window says so until it is back.
    void suspend() override {
        if (!window_) return;
        suspended_ = true;
        present(true);
    }

    void resume() override {
        if (!window_ || !suspended_) return;
        suspended_ = false;
        // Keys pressed into the window while the shell ran are not the program's.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
        full_ = true;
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
        blink_timer_.cancel();
        foreign_timer_.cancel();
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
    SDL_Renderer* renderer_ = nullptr; // null: the window's framebuffer is drawn into
    SDL_Texture* texture_ = nullptr;   // with a renderer: the whole window, streamed
    bool foreign_ = false;             // a window of another program (a screen saver's)
    SDL_PixelFormat* texture_format_ = nullptr;
    bool started_ = false;
    bool stopped_ = false;
    bool suspended_ = false;
    bool fullscreen_ = false;
    bool pumping_ = false;
    bool user_sized_ = false;             // the user chose the size: mode changes keep it
    int set_w_ = 0, set_h_ = 0;           // the size this back end last gave the window
    int windowed_w_ = 0, windowed_h_ = 0; // the size before full screen
    bool suppress_text_ = false;          // the text event of an Alt/Ctrl key already handled
    Timer pump_timer_{[this] {
        pump();
        if (window_ && !stopped_) pump_timer_.arm_at(now_us() + pump_interval_us);
    }};
    Timer blink_timer_{[this] { present(false); }};
    Timer foreign_timer_{[this] {
        if (!window_ || stopped_) return;
        if (!x11_window_exists(window_)) {
            close_requested();
            return;
        }
        foreign_timer_.arm_at(now_us() + foreign_check_interval_us);
    }};
    int x11_fd_ = -1;

    // What is drawn: the mode's rows as shown (with the cursor), its palette in the output's
    // pixel format, where the picture is and the taps that scale it there.
    bool full_ = true;    // everything is drawn again (new mode, palette, size, notice)
    bool repaint_ = true; // everything is put to the window again (exposed)
    int src_w_ = 0, src_h_ = 0;
    double src_aspect_ = 0;
    std::vector<uint8_t> shown_;   // src_h_ rows of src_w_ indices
    std::vector<uint8_t> changed_; // per source row, in this draw
    std::vector<Span> span_;       // the columns of a changed row that changed
    std::vector<uint8_t> line_;    // one source row being read
    uint32_t colours_[256] = {};
    std::array<Rgb, 256> palette_{};
    int out_w_ = 0, out_h_ = 0;
    uint32_t* pixels_ = nullptr; // the output: the window's framebuffer or canvas_
    size_t pitch_px_ = 0;
    SDL_PixelFormat* format_ = nullptr;
    std::vector<uint32_t> canvas_; // the texture's pixels (with a renderer)
    Rect pic_;
    std::vector<Tap> col_taps_, row_taps_;
    bool whole_columns_ = true;             // every output column shows one source column unblended
    std::vector<uint32_t> line_a_, line_b_; // source rows in output pixels
    Expanded line_a_row_, line_b_row_;      // what they hold
    std::vector<SDL_Rect> dirty_;
    std::string shown_notice_;
    std::string shown_title_;

    SDL_AudioDeviceID audio_ = 0;
    bool audio_failed_ = false;
    Speaker speaker_;

    void release() {
        if (foreign_ && window_ && !x11_window_exists(window_)) {
            window_ = nullptr; // gone with its display's resources: nothing to destroy
            SDL_Quit();
        }
        if (audio_) SDL_CloseAudioDevice(audio_);
        audio_ = 0;
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        if (texture_format_) SDL_FreeFormat(texture_format_);
        texture_format_ = nullptr;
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

    // The size the window wants for a mode: its largest whole multiple that fits the screen.
    void preferred_size(int src_w, double aspect, int* w, int* h) const {
        SDL_Rect usable{0, 0, 640, 480};
        int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
        if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) != 0)
            usable = SDL_Rect{0, 0, 640, 480};
        Rect r = place_picture(src_w, aspect, usable.w, usable.h);
        *w = r.w;
        *h = r.h;
    }

    // A new mode: the window takes its size, unless the user sized it or it is full screen.
    void follow_mode_size() {
        if (user_sized_ || fullscreen_ || foreign_) return;
        int w = 0, h = 0;
        preferred_size(src_w_, src_aspect_, &w, &h);
        if (w == set_w_ && h == set_h_) return;
        set_w_ = w;
        set_h_ = h;
        SDL_SetWindowSize(window_, w, h);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }

    // Finds the output (the framebuffer, or the texture of the window's size) and its size;
    // false when there is none to draw into now.
    bool find_output() {
        int w = 0, h = 0;
        if (renderer_) {
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            if (w <= 0 || h <= 0) return false;
            if (!texture_ || w != out_w_ || h != out_h_) {
                if (texture_) SDL_DestroyTexture(texture_);
                texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                             SDL_TEXTUREACCESS_STREAMING, w, h);
                if (!texture_) return false;
                canvas_.assign(size_t(w) * size_t(h), 0);
                full_ = true;
            }
            if (!texture_format_) texture_format_ = SDL_AllocFormat(SDL_PIXELFORMAT_RGB888);
            if (!texture_format_) return false;
            format_ = texture_format_;
            pixels_ = canvas_.data();
            pitch_px_ = size_t(w);
        } else {
            SDL_Surface* s = SDL_GetWindowSurface(window_);
            if (!s || s->w <= 0 || s->h <= 0) return false;
            w = s->w;
            h = s->h;
            if (s->format->BytesPerPixel != 4) return false;
            auto* p = static_cast<uint32_t*>(s->pixels);
            if (p != pixels_ || s->format != format_) full_ = true;
            pixels_ = p;
            pitch_px_ = size_t(s->pitch) / 4;
            format_ = s->format;
        }
        if (w != out_w_ || h != out_h_) full_ = true;
        out_w_ = w;
        out_h_ = h;
        return true;
    }

    void place() {
        pic_ = place_picture(src_w_, src_aspect_, out_w_, out_h_);
        col_taps_ = sharp_taps(src_w_, pic_.w);
        row_taps_ = sharp_taps(src_h_, pic_.h);
        whole_columns_ = pic_.w % src_w_ == 0;
        line_a_.assign(size_t(pic_.w), 0);
        line_b_.assign(size_t(pic_.w), 0);
    }

    // Reads the mode's rows and keeps those that differ from what is shown, with the span of
    // columns that changed; true when any did.
    bool read_rows(bool blink) {
        bool any = false;
        int cursor_col = blink ? hw_cursor_column() : -1, cursor_row = hw_cursor_row();
        uint8_t cursor_colour = 0;
        if (cursor_col >= 0)
            cursor_colour = video_memory()[(cursor_row * text_columns + cursor_col) * 2 + 1] & 15;
        // The indexed frame marks the rows written since they were last read here: the others
        // are as shown.
        std::vector<uint8_t>* written = nullptr;
        if (video_kind() == VideoKind::indexed &&
            graphics_frame().rows_written.size() == size_t(src_h_))
            written = &graphics_frame().rows_written;
        for (int y = 0; y < src_h_; ++y) {
            if (written) {
                uint8_t& mark = (*written)[size_t(y)];
                if (!mark && !full_) {
                    changed_[size_t(y)] = 0;
                    continue;
                }
                mark = 0;
            }
            const uint8_t* row = indexed_screen_row(y, line_.data());
            // The underline cursor: the last two lines of its cell, in its character's colour.
            if (cursor_col >= 0 && y / font_height_px == cursor_row &&
                y % font_height_px >= font_height_px - 2) {
                if (row != line_.data()) std::memcpy(line_.data(), row, size_t(src_w_));
                std::memset(line_.data() + cursor_col * font_width_px, cursor_colour,
                            font_width_px);
                row = line_.data();
            }
            uint8_t* shown = &shown_[size_t(y) * size_t(src_w_)];
            bool differs = full_ || std::memcmp(shown, row, size_t(src_w_)) != 0;
            changed_[size_t(y)] = differs;
            if (!differs) continue;
            int lo = 0, hi = src_w_;
            if (!full_ && whole_columns_) {
                lo = first_difference(shown, row, src_w_);
                hi = last_difference_end(shown, row, src_w_);
            }
            std::memcpy(shown + lo, row + lo, size_t(hi - lo));
            span_[size_t(y)] = {lo, hi};
            any = true;
        }
        return any;
    }

    // Source columns lo..hi-1 of source row r in output pixels, scaled to the picture's width
    // (whole rows when the columns are not whole multiples), at their place in line.
    const uint32_t* expand(int r, Span span, std::vector<uint32_t>& line, Expanded& cached) {
        if (cached.row == r && cached.span.lo == span.lo && cached.span.hi == span.hi)
            return line.data();
        cached = {r, span};
        const uint8_t* in = &shown_[size_t(r) * size_t(src_w_)];
        if (whole_columns_) {
            int k = pic_.w / src_w_;
            uint32_t* out = line.data() + span.lo * k;
            for (int x = span.lo; x < span.hi; ++x)
                for (int j = 0; j < k; ++j)
                    *out++ = colours_[in[x]];
        } else {
            uint32_t* out = line.data();
            for (const Tap& t : col_taps_)
                *out++ = t.weight ? blend(colours_[in[t.a]], colours_[in[t.b]], t.weight)
                                  : colours_[in[t.a]];
        }
        return line.data();
    }

    // The host notice over the picture's bottom 25th (its bottom text row), black on light grey
    // in the console font, cut with "..." when longer than 80 characters.
    void draw_notice_line(int strip_y, int strip_h, uint32_t* out) const {
        std::string text = " " + shown_notice_;
        if (text.size() > size_t(text_columns)) text = text.substr(0, text_columns - 3) + "...";
        text.resize(text_columns, ' ');
        const TextFont* font = text_font();
        int line = strip_y * font_height_px / strip_h;
        uint32_t fg = SDL_MapRGB(format_, 0, 0, 0);
        Rgb grey = text_colour(7);
        uint32_t bg = SDL_MapRGB(format_, grey.r, grey.g, grey.b);
        const int text_w = text_columns * font_width_px;
        for (int x = 0; x < pic_.w; ++x) {
            int sx = int(int64_t(x) * text_w / pic_.w);
            uint8_t ch = uint8_t(text[size_t(sx / font_width_px)]);
            if (ch < 32 || ch >= 127) ch = '?';
            uint8_t bits = font ? font->glyph(ch)[line] : 0;
            out[x] = (bits >> (7 - sx % font_width_px) & 1) ? fg : bg;
        }
    }

    bool in_notice(int y) const {
        return !shown_notice_.empty() && y >= pic_.h - pic_.h / text_rows;
    }

    // Draws source columns span of output row y of the picture; returns the output columns
    // drawn (from the picture's left edge).
    Span draw_row(int y, Span span) {
        uint32_t* out = pixels_ + size_t(pic_.y + y) * pitch_px_ + size_t(pic_.x);
        if (in_notice(y)) {
            int strip_h = pic_.h / text_rows;
            draw_notice_line(y - (pic_.h - strip_h), strip_h, out);
            return {0, pic_.w};
        }
        int k = pic_.w / src_w_;
        Span cols = whole_columns_ ? Span{span.lo * k, span.hi * k} : Span{0, pic_.w};
        const Tap& t = row_taps_[size_t(y)];
        const uint32_t* a = expand(t.a, span, line_a_, line_a_row_);
        if (!t.weight) {
            std::memcpy(out + cols.lo, a + cols.lo, size_t(cols.hi - cols.lo) * 4);
            return cols;
        }
        const uint32_t* b = expand(t.b, span, line_b_, line_b_row_);
        for (int x = cols.lo; x < cols.hi; ++x)
            out[x] = blend(a[x], b[x], t.weight);
        return cols;
    }

    // Adds output row y, columns cols of the picture, to what is put to the window: the rows
    // that follow one another are gathered in their bounding rectangle.
    void mark_dirty(int y, Span cols) {
        SDL_Rect r{pic_.x + cols.lo, pic_.y + y, cols.hi - cols.lo, 1};
        if (!dirty_.empty()) {
            SDL_Rect& last = dirty_.back();
            if (last.y + last.h == r.y) {
                int x0 = std::min(last.x, r.x), x1 = std::max(last.x + last.w, r.x + r.w);
                last.x = x0;
                last.w = x1 - x0;
                ++last.h;
                return;
            }
        }
        dirty_.push_back(r);
    }

    // Brings the window up to date with the video state; presents only what changed.
    void draw() {
        if (!find_output()) return;
        bool blink = text_cursor_shown() && (now_us() / blink_half_period_us) % 2 == 0;
        arm_blink();
        IndexedScreen screen = indexed_screen();
        if (screen.width_px <= 0 || screen.height_px <= 0) return;
        double aspect = screen.width_px * screen.pixel_aspect / screen.height_px;
        if (screen.width_px != src_w_ || screen.height_px != src_h_ || aspect != src_aspect_) {
            src_w_ = screen.width_px;
            src_h_ = screen.height_px;
            src_aspect_ = aspect;
            shown_.assign(size_t(src_w_) * size_t(src_h_), 0);
            changed_.assign(size_t(src_h_), 0);
            span_.assign(size_t(src_h_), Span{});
            line_.assign(size_t(src_w_), 0);
            full_ = true;
            follow_mode_size();
            if (!find_output()) return;
        }
        std::string notice = notice_text();
        if (notice != shown_notice_) {
            shown_notice_ = notice;
            full_ = true;
        }
        if (full_ || std::memcmp(screen.palette.data(), palette_.data(), sizeof palette_) != 0) {
            palette_ = screen.palette;
            for (int i = 0; i < 256; ++i)
                colours_[i] = SDL_MapRGB(format_, palette_[size_t(i)].r, palette_[size_t(i)].g,
                                         palette_[size_t(i)].b);
            full_ = true;
        }
        if (full_) place();
        const std::string& title = host_title();
        if (title != shown_title_ && !foreign_) {
            SDL_SetWindowTitle(window_, title.c_str());
            shown_title_ = title;
        }
        bool any = read_rows(blink);
        if (!any && !full_ && !repaint_) return;
        line_a_row_ = line_b_row_ = Expanded{};
        dirty_.clear();
        if (full_) {
            uint32_t black = SDL_MapRGB(format_, 0, 0, 0);
            for (int y = 0; y < out_h_; ++y)
                std::fill_n(pixels_ + size_t(y) * pitch_px_, size_t(out_w_), black);
        }
        for (int y = 0; y < pic_.h; ++y) {
            const Tap& t = row_taps_[size_t(y)];
            Span span{src_w_, 0};
            for (int r : {t.a, t.b})
                if (changed_[size_t(r)]) {
                    span.lo = std::min(span.lo, span_[size_t(r)].lo);
                    span.hi = std::max(span.hi, span_[size_t(r)].hi);
                }
            if (full_ || in_notice(y)) span = {0, src_w_};
            if (span.lo >= span.hi) continue;
            mark_dirty(y, draw_row(y, span));
        }
        if (full_ || repaint_) dirty_.assign(1, SDL_Rect{0, 0, out_w_, out_h_});
        full_ = repaint_ = false;
        show();
    }

    // Puts the dirty rectangles to the window.
    void show() {
        if (!renderer_) {
            SDL_UpdateWindowSurfaceRects(window_, dirty_.data(), int(dirty_.size()));
            return;
        }
        for (const SDL_Rect& r : dirty_)
            SDL_UpdateTexture(texture_, &r, canvas_.data() + size_t(r.y) * pitch_px_ + size_t(r.x),
                              int(pitch_px_ * 4));
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    // The cursor's next turn, while it is shown.
    void arm_blink() {
        if (!text_cursor_shown() || suspended_) {
            blink_timer_.cancel();
            return;
        }
        uint64_t next = (now_us() / blink_half_period_us + 1) * blink_half_period_us;
        blink_timer_.arm_at(next);
    }

    // What the bottom row says: where the shell runs while there is one, else the host notice.
    std::string notice_text() const {
        if (suspended_)
            return std::string("The shell runs in the terminal you started ") + program_name() +
                   " from: type exit there";
        return host_notice_showing();
    }

    // Serves every event SDL has, and draws what they asked for. Drawing talks to the display
    // server, which may bring more events into Xlib's queue: those are served before the
    // descriptor is watched again, as nothing would wake the loop for them.
    void pump() {
        if (pumping_ || !window_ || stopped_) return;
        pumping_ = true;
        SDL_Event e;
        for (bool any = true; any && window_ && !stopped_;) {
            any = false;
            while (window_ && !stopped_ && SDL_PollEvent(&e)) {
                handle(e);
                any = true;
            }
            if (any && window_ && !stopped_ && (full_ || repaint_)) draw();
        }
        pumping_ = false;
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
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                if (!fullscreen_ && !foreign_ &&
                    (e.window.data1 != set_w_ || e.window.data2 != set_h_))
                    user_sized_ = true;
                full_ = true;
                break;
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SHOWN:
                repaint_ = true;
                break;
            default:
                break;
            }
            break;
        case SDL_KEYDOWN:
            if (!suspended_ && !foreign_) key_down(e.key.keysym);
            break;
        case SDL_TEXTINPUT:
            if (!suspended_ && !foreign_) text_input(e.text.text);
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
        if (!fullscreen_ && windowed_w_ > 0) {
            set_w_ = windowed_w_;
            set_h_ = windowed_h_;
            SDL_SetWindowSize(window_, windowed_w_, windowed_h_);
        }
        full_ = true;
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
        KeyShifts shifts{shift, ctrl, alt, num};
        if (k >= SDLK_F1 && k <= SDLK_F12) {
            bios_key_typed(key_for(f_key(int(k - SDLK_F1) + 1), shifts));
            return;
        }
        if (std::optional<PcKey> key = control_key(k)) {
            // The keypad also types its digits and signs as text: the key word stands for it.
            suppress_text_ = *key >= PcKey::pad_0;
            if (uint16_t w = key_for(*key, shifts)) bios_key_typed(w);
            return;
        }
        if (alt || ctrl) {
            std::optional<PcKey> key = typing_key(k);
            if (uint16_t w = key ? key_for(*key, shifts) : 0) {
                bios_key_typed(w);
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

} // namespace

namespace {

// Loads SDL and starts its video on the display server there is; false with a reason.
bool open_video(std::string* why, Drawing* drawing) {
    if (!text_font()) {
        *why = font_error();
        return false;
    }
    if (!load_sdl(why)) return false;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Without a display server SDL would probe its drivers (and print their complaints) only to
    // end up drawing into nothing.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !(asked && *asked)) {
        *why = "no display server to open a window on: DISPLAY and WAYLAND_DISPLAY are not set";
        return false;
    }
    // Only the drivers of the display servers that are there (others print complaints).
    if (!(asked && *asked))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, set("WAYLAND_DISPLAY") ? "wayland,x11" : "x11");
    // The platform handles the termination signals itself (exit chain).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The window's framebuffer is the display server's own (X11 shared memory), never a
    // renderer SDL would put behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    *drawing = Drawing::framebuffer;
    if (!choose_drawing(drawing, why)) return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = std::string("no display server to open a window on: ") + SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string got = driver ? driver : "";
    if ((got == "offscreen" || got == "dummy" || got.empty()) && !(asked && got == asked)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        *why = std::string("no display server to open a window on: SDL found only its \"") + got +
               "\" driver";
        return false;
    }
    return true;
}

// The accelerated renderer PC_RENDERER or the probe chose, or null for the framebuffer; false
// (the window destroyed) when it was asked for and cannot be had.
bool make_renderer(SDL_Window* window, Drawing drawing, SDL_Renderer** renderer, std::string* why) {
    *renderer = nullptr;
    if (drawing != Drawing::accelerated) return true;
    *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (*renderer) return true;
    *why = std::string("cannot draw in a window with PC_RENDERER=gl: ") + SDL_GetError();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return false;
}

} // namespace

std::unique_ptr<DisplayBackend> make_window_display(std::string* why) {
    std::string dummy;
    if (!why) why = &dummy;
    Drawing drawing = Drawing::framebuffer;
    if (!open_video(why, &drawing)) return nullptr;
    // The size of the mode the program starts in (its text screen, or its graphics mode).
    IndexedScreen screen = indexed_screen();
    Rect size{0, 0, 640, 480};
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && screen.width_px > 0)
        size =
            place_picture(screen.width_px, screen.width_px * screen.pixel_aspect / screen.height_px,
                          usable.w, usable.h);
    SDL_Window* window =
        SDL_CreateWindow(program_name(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w,
                         size.h, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        *why = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(window, 320, 240);
    SDL_Renderer* renderer = nullptr;
    if (!make_renderer(window, drawing, &renderer, why)) return nullptr;
    return std::make_unique<WindowDisplay>(window, renderer, size.w, size.h, false);
}

std::unique_ptr<DisplayBackend> make_foreign_window_display(unsigned long window_id,
                                                            std::string* why) {
    Drawing drawing = Drawing::framebuffer;
    if (!open_video(why, &drawing)) return nullptr;
    if (window_id == 0) window_id = x11_root_window();
    if (window_id == 0) {
        *why = "the display has no root window";
        SDL_Quit();
        return nullptr;
    }
    SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(uintptr_t(window_id)));
    if (!window) {
        *why = std::string("cannot draw into window ") + std::to_string(window_id) + ": " +
               SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    SDL_Renderer* renderer = nullptr;
    if (!make_renderer(window, drawing, &renderer, why)) return nullptr;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    return std::make_unique<WindowDisplay>(window, renderer, w, h, true);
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

// Xlib's functions, from the library SDL loaded (or none).
template <typename F> F x11_function(const char* name) {
    static void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!library) library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

// X errors come asynchronously for a window that went away while being drawn: noted, never the
// end of the process (Xlib's own handler would exit with 1).
std::atomic<bool> x11_error_seen{false};
int note_x11_error(Display*, XErrorEvent*) {
    x11_error_seen = true;
    return 0;
}

bool x11_window_exists(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    auto get_wm_info = reinterpret_cast<decltype(&::SDL_GetWindowWMInfo)>(sdl_get_window_wm_info);
    auto set_handler = x11_function<decltype(&::XSetErrorHandler)>("XSetErrorHandler");
    auto attributes = x11_function<decltype(&::XGetWindowAttributes)>("XGetWindowAttributes");
    auto sync = x11_function<decltype(&::XSync)>("XSync");
    if (!get_wm_info || !set_handler || !attributes || !sync) return true;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!get_wm_info(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    static bool handler_set = false;
    if (!handler_set) {
        set_handler(note_x11_error);
        handler_set = true;
    }
    sync(info.info.x11.display, False);
    x11_error_seen = false;
    XWindowAttributes a;
    bool exists = attributes(info.info.x11.display, info.info.x11.window, &a) != 0;
    sync(info.info.x11.display, False);
    return exists && !x11_error_seen;
#else
    (void)window;
    return true;
#endif
}

unsigned long x11_root_window() {
#if defined(SDL_VIDEO_DRIVER_X11)
    auto open = x11_function<decltype(&::XOpenDisplay)>("XOpenDisplay");
    auto close = x11_function<decltype(&::XCloseDisplay)>("XCloseDisplay");
    auto root = x11_function<decltype(&::XDefaultRootWindow)>("XDefaultRootWindow");
    if (!open || !close || !root) return 0;
    Display* d = open(nullptr);
    if (!d) return 0;
    unsigned long id = root(d);
    close(d);
    return id;
#else
    return 0;
#endif
}
} // namespace
} // namespace pc

#else // no SDL2 at build time

namespace pc {
std::unique_ptr<DisplayBackend> make_window_display(std::string* why) {
    if (why) *why = "this build has no window support (SDL2 was not found)";
    return nullptr;
}
std::unique_ptr<DisplayBackend> make_foreign_window_display(unsigned long, std::string* why) {
    if (why) *why = "this build has no window support (SDL2 was not found)";
    return nullptr;
}
} // namespace pc

#endif
