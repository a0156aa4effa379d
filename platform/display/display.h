// Display back ends: where the emulated monitor is shown and where host keys come from.
//
// Back ends: terminal (ncursesw in the user's terminal; sixel and kitty: the same with graphics
// modes as pictures in it), window (SDL2), headless (no output; snapshots only). The platform
// picks one at start from PC_DISPLAY (see start.h).
//
// Contract, in call order:
//   start()              once, before the program draws anything; takes over the host device.
//   present(force)       shows the current video state. Called at idle points at most about 60
//                        times per second when something changed, and with force=true before
//                        every wait for input and at the end. Must send only what changed.
//   suspend()/resume()   around a DOS shell: suspend hands the host terminal back exactly as it
//                        was before start (screen, cooked mode); resume takes it again and
//                        redraws everything.
//   stop()               once, at the end (also from the exit chain after a signal); puts the
//                        host device back. Safe to call twice.
// Input: the back end watches its descriptors through the event loop (events.h) and turns host
// keys into BIOS key words (bios.h bios_key_typed, bios_break_typed).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

struct DisplayBackend {
    virtual ~DisplayBackend() = default;
    virtual void start() = 0;
    virtual void present(bool force) = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // A short beep (terminal bell) or a speaker tone: hz = 0 ends the tone.
    // True when the back end draws in the host terminal that an executed program (dos.h) gets.
    virtual bool uses_host_terminal() const { return false; }
    // True when presents reach a host device someone looks at (false: headless).
    virtual bool shows() const { return true; }
    // The least time between presents while a stream changes the screen at every present (0:
    // the standard ~16 ms), for a back end whose every present is dear.
    virtual uint64_t stream_interval_us() const { return 0; }
    virtual void tone(unsigned hz) { (void)hz; }
    virtual void bell() {}
};

// The active back end (never null after platform start).
DisplayBackend& display();

// Makes backend the active one (platform start; tests). The caller starts it.
void display_set_backend(std::unique_ptr<DisplayBackend> backend);

// Presents if something changed and at least ~16 ms passed since the last present
// (called by idle points), or at once with force.
void display_refresh(bool force = false);

// Host time spent presenting so far (microseconds on the active clock): overhead of the host,
// which the period machine's pace does not count as the program's time (period.h).
uint64_t display_presenting_us();

std::unique_ptr<DisplayBackend> make_terminal_display();
std::unique_ptr<DisplayBackend> make_headless_display();
// The terminal back end with graphics modes drawn as sixel or kitty graphics pictures.
std::unique_ptr<DisplayBackend> make_sixel_display();
std::unique_ptr<DisplayBackend> make_kitty_display();
// Returns null with a reason in *why when no window can be opened (no display server).
std::unique_ptr<DisplayBackend> make_window_display(std::string* why);
// Draws into the X window window_id of another program (a screen saver's; 0: the root window),
// at its size, with no keys; ends the program when that window goes away. Null with a reason.
std::unique_ptr<DisplayBackend> make_foreign_window_display(unsigned long window_id,
                                                            std::string* why);

} // namespace pc
