// window_probe: looks at the X server from outside, as a user would, for the window tests.
//   window_probe grab NAME OUT.png        the contents of the window titled NAME (exit 1: none yet)
//   window_probe resize NAME W H          moves the window to the top left and resizes it
//   window_probe key NAME KEY...          sends key presses and releases: X key names (F1, a,
//                                         Return), modifiers joined with + (Control_L+c, Alt_L+x)
//   window_probe close NAME               asks the window to close, as a window manager's close
//                                         button does
//   window_probe make NAME W H            makes a window titled NAME, as a screen saver's host
//                                         does, prints its number and keeps it until standard
//                                         input ends, then destroys it
//   window_probe pixel SHOT.png X Y       prints the colour of one pixel as six hex digits
//   window_probe check SHOT.png WANT.png [FROM]  the picture WANT shown at 4:3 at a whole
//                                         multiple of its width, letterboxed, every line at one
//                                         height (with FROM: WANT's lines below line FROM only):
//                                         exit 0 when it matches, 1 with the reason otherwise
//   window_probe scaled SHOT.png WANT.png FROM  WANT at a whole multiple of its size, sharp,
//                                         letterboxed, equal from its line FROM on: exit 0/1
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/png.h"

namespace {

Window find_window(Display* d, Window w, const char* name) {
    char* title = nullptr;
    if (XFetchName(d, w, &title) && title) {
        bool match = std::strcmp(title, name) == 0;
        XFree(title);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = find_window(d, children[i], name);
        if (children) XFree(children);
    }
    return found;
}

int grab(Display* d, Window w, const char* out) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return 1;
    pc::Picture pic;
    pic.width_px = a.width;
    pic.height_px = a.height;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            auto channel = [p](unsigned long mask) {
                int shift = 0;
                while (mask && !(mask & 1))
                    mask >>= 1, ++shift;
                return uint8_t(mask ? ((p >> shift) & mask) * 255 / mask : 0);
            };
            pic.pixels.push_back(
                {channel(img->red_mask), channel(img->green_mask), channel(img->blue_mask)});
        }
    XDestroyImage(img);
    std::string error;
    if (!pc::png_write(out, pic, &error)) {
        std::fprintf(stderr, "window_probe: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

// Presses the keys of a chord such as "Control_L+c" in order and releases them in reverse, with
// the modifier state an X server would give each event.
int send_chord(Display* d, Window w, const std::string& chord) {
    std::vector<KeyCode> codes;
    std::vector<unsigned> masks;
    size_t start = 0;
    for (;;) {
        size_t plus = chord.find('+', start);
        std::string name =
            chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        KeySym sym = XStringToKeysym(name.c_str());
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (!code) {
            std::fprintf(stderr, "window_probe: no key %s\n", name.c_str());
            return 2;
        }
        codes.push_back(code);
        unsigned mask = 0;
        if (name.rfind("Control", 0) == 0)
            mask = ControlMask;
        else if (name.rfind("Shift", 0) == 0)
            mask = ShiftMask;
        else if (name.rfind("Alt", 0) == 0)
            mask = Mod1Mask;
        masks.push_back(mask);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    // Each event its own time, as typed keys have: SDL takes a release followed by a press of
    // the same key at the same time for auto-repeat.
    static Time time_ms = 1000;
    auto send = [&](int type, KeyCode code, unsigned state) {
        time_ms += 50;
        XKeyEvent e{};
        e.display = d;
        e.window = w;
        e.root = DefaultRootWindow(d);
        e.subwindow = None;
        e.time = time_ms;
        e.same_screen = True;
        e.keycode = code;
        e.state = state;
        e.type = type;
        XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&e));
    };
    unsigned state = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        send(KeyPress, codes[i], state);
        state |= masks[i];
    }
    for (size_t i = codes.size(); i-- > 0;) {
        state &= ~masks[i];
        send(KeyRelease, codes[i], state | masks[i]); // the state before the event, as X gives it
    }
    XSync(d, False);
    return 0;
}

uint32_t rgb(const pc::Rgb& c) {
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Reads a screenshot and the picture it should show; false (said why) when one cannot be read.
bool read_both(const char* shot_path, const char* want_path, pc::Picture* shot, pc::Picture* want) {
    std::string error;
    if (pc::png_read(shot_path, shot, &error) && pc::png_read(want_path, want, &error)) return true;
    std::fprintf(stderr, "window_probe: %s\n", error.c_str());
    return false;
}

// The picture WANT (w x h) as the window must show it in a W x H shot: k times its width, k
// as large as fits at 4:3, centred in black bars; every column one of WANT's columns k times;
// every line one of WANT's lines or a blend of two neighbours (at most one blended line
// for each two), so that each of WANT's lines is shown at the same height and none is
// dropped: within half a line (runs of equal lines, which cannot be told apart, are taken
// together), where nearest-line scaling makes single lines a whole line apart. With from > 0
// only WANT's lines below line from are judged (a part of the picture that does not move).
int check(const char* shot_path, const char* want_path, int from) {
    pc::Picture shot, want;
    if (!read_both(shot_path, want_path, &shot, &want)) return 2;
    const int W = shot.width_px, H = shot.height_px, w = want.width_px, h = want.height_px;
    int k = 0;
    while ((k + 1) * w <= W && std::lround((k + 1) * w * 3.0 / 4.0) <= H)
        ++k;
    if (k == 0) {
        std::fprintf(stderr, "window %dx%d is smaller than the picture %dx%d\n", W, H, w, h);
        return 1;
    }
    const int rw = k * w, rh = int(std::lround(rw * 3.0 / 4.0));
    const int rx = (W - rw) / 2, ry = (H - rh) / 2;
    auto at = [](const pc::Picture& p, int x, int y) {
        return p.pixels[size_t(y) * size_t(p.width_px) + size_t(x)];
    };
    long bad = 0;
    auto fail = [&bad](const char* fmt, auto... args) {
        if (bad++ < 5) std::fprintf(stderr, fmt, args...);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x < rx || x >= rx + rw || y < ry || y >= ry + rh) && rgb(at(shot, x, y)) != 0)
                fail("bar pixel %d,%d is %06x, not black\n", x, y, rgb(at(shot, x, y)));
    // Each shot line as WANT's line r (weight 0) or r blended towards r + 1 by weight.
    auto solid = [&](int y, int r) {
        for (int x = 0; x < rw; ++x)
            if (rgb(at(shot, rx + x, ry + y)) != rgb(at(want, x / k, r))) return false;
        return true;
    };
    auto blended = [&](int y, int r, double* weight) {
        double sum = 0;
        int n = 0;
        for (int x = 0; x < rw; ++x) {
            pc::Rgb c = at(shot, rx + x, ry + y), a = at(want, x / k, r),
                    b = at(want, x / k, r + 1);
            for (auto [cv, av, bv] :
                 {std::tuple{c.r, a.r, b.r}, {c.g, a.g, b.g}, {c.b, a.b, b.b}}) {
                if (std::abs(bv - av) < 32) {
                    if (std::abs(cv - av) > 2 && std::abs(cv - bv) > 2) return false;
                    continue;
                }
                sum += double(cv - av) / (bv - av);
                ++n;
            }
        }
        if (n == 0) return false;
        *weight = sum / n;
        if (*weight <= 0.01 || *weight >= 0.99) return false;
        for (int x = 0; x < rw; ++x) {
            pc::Rgb c = at(shot, rx + x, ry + y), a = at(want, x / k, r),
                    b = at(want, x / k, r + 1);
            for (auto [cv, av, bv] : {std::tuple{c.r, a.r, b.r}, {c.g, a.g, b.g}, {c.b, a.b, b.b}})
                if (std::abs(cv - (av + (bv - av) * *weight)) > 3) return false;
        }
        return true;
    };
    // Lines equal to their neighbours cannot be told apart: heights are those of bands, the
    // runs of equal lines.
    std::vector<int> band_of(size_t(h), 0), band_lines;
    for (int r = 0; r < h; ++r) {
        bool same = r > 0;
        for (int x = 0; same && x < w; ++x)
            same = rgb(at(want, x, r)) == rgb(at(want, x, r - 1));
        if (!same) band_lines.push_back(0);
        band_of[size_t(r)] = int(band_lines.size()) - 1;
        ++band_lines.back();
    }
    std::vector<double> height(band_lines.size(), 0.0);
    const double step = double(rh) / h;
    double last_pos = -1;
    int last_blend = -1, blend_lines = 0; // the band the last blended line started from
    for (int y = 0; y < rh && bad < 5; ++y) {
        double v = (y + 0.5) / step;
        if (from > 0 && v < from + 1) continue; // above FROM, and the line that meets it
        int best = -1;
        for (int r = std::max(0, int(v) - 1); r <= std::min(h - 1, int(v) + 1); ++r)
            if (solid(y, r) && (best < 0 || std::abs(r + 0.5 - v) < std::abs(best + 0.5 - v)))
                best = r;
        if (best >= 0) {
            int band = band_of[size_t(best)];
            height[size_t(band)] += 1;
            if (band < last_pos) fail("line %d shows picture line %d after a later one\n", y, best);
            last_pos = band;
            continue;
        }
        // The blend nearest to where the line is (two lines apart may be equal: then a blend
        // of either pair fits).
        double weight = 0;
        int r = -1;
        for (int c = std::max(0, int(v) - 1); c <= std::min(h - 2, int(v)); ++c) {
            double cw = 0;
            if (blended(y, c, &cw) &&
                (r < 0 || std::abs(c + cw + 0.5 - v) < std::abs(r + weight + 0.5 - v)))
                r = c, weight = cw;
        }
        if (r < 0) {
            fail("line %d (about picture line %d) is neither a picture line nor a blend of two\n",
                 y, int(v));
            continue;
        }
        int band = band_of[size_t(r)];
        height[size_t(band)] += 1 - weight;
        height[size_t(band + 1)] += weight;
        ++blend_lines;
        if (band == last_blend) fail("line %d is a second blend of the same two lines\n", y);
        last_blend = band;
        last_pos = band + weight;
    }
    double low = 1e9, high = 0;
    for (size_t i = size_t(band_of[size_t(std::min(h - 1, from > 0 ? from + 1 : 0))]) + (from > 0);
         i < height.size(); ++i) {
        double per_line = height[i] / band_lines[i];
        low = std::min(low, per_line);
        high = std::max(high, per_line);
        if (std::abs(height[i] - step * band_lines[i]) > 0.5 && bad == 0)
            fail("%d picture lines from line %d are shown %.2f lines high, not %.2f\n",
                 band_lines[i],
                 int(std::find(band_of.begin(), band_of.end(), int(i)) - band_of.begin()),
                 height[i], step * band_lines[i]);
    }
    if (bad) {
        std::fprintf(stderr, "window %dx%d: picture at %d,%d %dx%d (%d x): %ld faults\n", W, H, rx,
                     ry, rw, rh, k, bad);
        return 1;
    }
    std::printf("window %dx%d: picture at %d,%d %dx%d (%d x its width), columns sharp, lines %.2f "
                "high (%.2f to %.2f), %d blended lines\n",
                W, H, rx, ry, rw, rh, k, step, low, high, blend_lines);
    return 0;
}

// The picture WANT (w x h, square pixels) in a W x H shot at k times its size, k as large as
// fits, centred in black bars: every k x k block of one colour, and the blocks of WANT's lines
// from FROM on (a part of the picture that does not move) exactly WANT's pixels.
int scaled(const char* shot_path, const char* want_path, int from) {
    pc::Picture shot, want;
    if (!read_both(shot_path, want_path, &shot, &want)) return 2;
    const int W = shot.width_px, H = shot.height_px, w = want.width_px, h = want.height_px;
    const int k = std::min(W / w, H / h);
    if (k < 1) {
        std::fprintf(stderr, "window %dx%d is smaller than the picture %dx%d\n", W, H, w, h);
        return 1;
    }
    const int rx = (W - k * w) / 2, ry = (H - k * h) / 2;
    auto at = [](const pc::Picture& p, int x, int y) {
        return rgb(p.pixels[size_t(y) * size_t(p.width_px) + size_t(x)]);
    };
    long bad = 0, compared = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t got = at(shot, x, y);
            if (x < rx || x >= rx + k * w || y < ry || y >= ry + k * h) {
                if (got != 0 && bad++ < 5)
                    std::fprintf(stderr, "bar pixel %d,%d is %06x, not black\n", x, y, got);
                continue;
            }
            int u = (x - rx) / k, v = (y - ry) / k;
            uint32_t block = at(shot, rx + u * k, ry + v * k);
            if (got != block && bad++ < 5)
                std::fprintf(stderr, "pixel %d,%d is %06x, its block %06x\n", x, y, got, block);
            if (v >= from) {
                ++compared;
                if (got != at(want, u, v) && bad++ < 5)
                    std::fprintf(stderr, "pixel %d,%d is %06x; picture pixel %d,%d is %06x\n", x, y,
                                 got, u, v, at(want, u, v));
            }
        }
    if (bad) {
        std::fprintf(stderr, "window %dx%d: picture at %d,%d at %d x: %ld faults\n", W, H, rx, ry,
                     k, bad);
        return 1;
    }
    std::printf("window %dx%d: picture %dx%d at %d,%d at %d x, blocks sharp, %ld pixels from line "
                "%d equal\n",
                W, H, w, h, rx, ry, k, compared, from);
    return 0;
}

int make_window(const char* name, int w, int h) {
    Display* d = XOpenDisplay(nullptr);
    if (!d || w <= 0 || h <= 0) return 2;
    Window win =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), 0, 0, 0);
    XStoreName(d, win, name);
    XMapWindow(d, win);
    XSync(d, False);
    std::printf("%lu\n", win);
    std::fflush(stdout);
    char buf[64];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
    XDestroyWindow(d, win);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "check" && (argc == 4 || argc == 5))
        return check(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
    if (cmd == "scaled" && argc == 5) return scaled(argv[2], argv[3], std::atoi(argv[4]));
    if (cmd == "pixel" && argc == 5) {
        pc::Picture p;
        std::string error;
        int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
        if (!pc::png_read(argv[2], &p, &error) || x < 0 || y < 0 || x >= p.width_px ||
            y >= p.height_px)
            return 2;
        std::printf("%06x\n", rgb(p.pixels[size_t(y) * size_t(p.width_px) + size_t(x)]));
        return 0;
    }
    if (cmd == "make" && argc == 5)
        return make_window(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_probe grab|resize|key|check ...\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "window_probe: no X display\n");
        return 2;
    }
    Window w = find_window(d, DefaultRootWindow(d), argv[2]);
    int rc = 1;
    if (!w) {
        rc = 1;
    } else if (cmd == "grab" && argc == 4) {
        rc = grab(d, w, argv[3]);
    } else if (cmd == "resize" && argc == 5) {
        XMoveResizeWindow(d, w, 0, 0, unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])));
        rc = 0;
    } else if (cmd == "close" && argc == 3) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        rc = 0;
    } else if (cmd == "key" && argc >= 4) {
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        rc = 0;
        for (int i = 3; i < argc && rc == 0; ++i)
            rc = send_chord(d, w, argv[i]);
    } else {
        std::fprintf(stderr, "window_probe: bad arguments\n");
        rc = 2;
    }
    XSync(d, False);
    XCloseDisplay(d);
    return rc;
}
