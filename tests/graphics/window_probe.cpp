// window_probe: looks at the X server from outside, as a user would, for the window tests.
//   window_probe grab NAME OUT.png        the contents of the window titled NAME (exit 1: none yet)
//   window_probe resize NAME W H          moves the window to the top left and resizes it
//   window_probe key NAME KEY...          sends key presses and releases: X key names (F1, a,
//                                         Return), modifiers joined with + (Control_L+c, Alt_L+x)
//   window_probe close NAME               asks the window to close, as a window manager's close
//   button window_probe pixel SHOT.png X Y       prints the colour of one pixel as six hex digits
//   window_probe check SHOT.png WANT.png  the picture WANT shown at 4:3, letterboxed, sharp:
//                                         exit 0 when it matches, 1 with the reason otherwise
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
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

int check(const char* shot_path, const char* want_path) {
    pc::Picture shot, want;
    std::string error;
    if (!pc::png_read(shot_path, &shot, &error) || !pc::png_read(want_path, &want, &error)) {
        std::fprintf(stderr, "window_probe: %s\n", error.c_str());
        return 2;
    }
    const int W = shot.width_px, H = shot.height_px, w = want.width_px, h = want.height_px;
    // The largest 4:3 rectangle, centred.
    int rw = W, rh = int(std::lround(W * 3.0 / 4.0));
    if (rh > H) rh = H, rw = int(std::lround(H * 4.0 / 3.0));
    int rx = (W - rw) / 2, ry = (H - rh) / 2;
    std::set<uint32_t> colours;
    for (const auto& c : want.pixels)
        colours.insert(rgb(c));
    long checked = 0, bad = 0, bars = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint32_t got = rgb(shot.pixels[size_t(y) * size_t(W) + size_t(x)]);
            bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
            bool near_edge = std::abs(x - rx) <= 1 || std::abs(x - (rx + rw)) <= 1 ||
                             std::abs(y - ry) <= 1 || std::abs(y - (ry + rh)) <= 1;
            if (!inside) {
                if (!near_edge && got != 0) {
                    if (bad++ < 5)
                        std::fprintf(stderr, "bar pixel %d,%d is %06x, not black\n", x, y, got);
                }
                ++bars;
                continue;
            }
            if (!colours.count(got)) { // a blended colour: the scaling is not sharp
                if (bad++ < 5)
                    std::fprintf(stderr, "pixel %d,%d is %06x, not a colour of the picture\n", x, y,
                                 got);
                continue;
            }
            double u = (x - rx + 0.5) * w / rw, v = (y - ry + 0.5) * h / rh;
            double fu = u - std::floor(u), fv = v - std::floor(v);
            if (fu < 0.15 || fu > 0.85 || fv < 0.15 || fv > 0.85) continue; // on a pixel border
            uint32_t expect = rgb(want.pixels[size_t(v) * size_t(w) + size_t(u)]);
            ++checked;
            if (got != expect && bad++ < 5)
                std::fprintf(stderr, "pixel %d,%d is %06x; picture pixel %d,%d is %06x\n", x, y,
                             got, int(u), int(v), expect);
        }
    if (bad || checked == 0) {
        std::fprintf(stderr,
                     "window %dx%d: picture at %d,%d %dx%d: %ld wrong pixels of %ld checked\n", W,
                     H, rx, ry, rw, rh, bad, checked);
        return 1;
    }
    std::printf(
        "window %dx%d: picture at %d,%d %dx%d (4:3), %ld pixels sharp and right, %ld bar pixels\n",
        W, H, rx, ry, rw, rh, checked, bars);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "check" && argc == 4) return check(argv[2], argv[3]);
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
