// Internal seams of the machine (clock, events, idle, presents, cpu, pic, bios, exit): what the
// files of core/ define for the rest of the platform beyond the top headers. Not for programs;
// tests reset the whole machine with platform_reset (host/reset.h), which calls the reset
// functions here in order.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ports.h"

struct termios;

namespace pc {

// clock.cpp: moves virtual time forward to when_us (never backwards; no effect on the real clock).
void clock_advance_virtual_to(uint64_t when_us);

// clock.cpp: the BIOS tick count as it is now (no idle point), and the clock time (now_us) at
// which the next tick begins.
uint32_t clock_ticks();
uint64_t clock_next_tick_us();

// bios.cpp: writes the current tick count into the data area (no idle point).
void bios_ticks_refresh();

// events.cpp: the write end of the wake-up pipe that the event loop always watches; signal
// handlers write one byte to it so a sleeping poll returns at once. Created on first call.
int events_wakeup_fd();
// Drops every timer and watch (tests).
void events_reset();
// True while the timers of a virtual-clock step run and the step ended exactly now: whatever
// waited for this moment (a delay, a tick poll) has not yet had its turn at it.
bool events_virtual_step_ended_now();

// idle.cpp: the wake-by limit for a sleep that starts at now (UINT64_MAX when none). A limit
// still ahead stays in force for every later sleep until the clock reaches it; one already
// reached is returned this once and dropped.
uint64_t idle_wake_by_limit(uint64_t now);
// After a sleep: true (and the limit dropped) when the clock has reached the wake-by limit.
bool idle_wake_by_reached();
// Drops the wake-by limit and the count of idle polls (tests).
void idle_reset();
// Waits until the clock reads when_us, serving events and interrupts and presenting the display
// on the way (delay_ms and other waits of a known length).
void idle_wait_until(uint64_t when_us);

// period.cpp: on the real clock, the period machine's time owed so far (less the credit of late
// waits), now taken off the books to be waited out in the same sleep as a pause of the program;
// 0 on the virtual clock, whose times stay those of the lumps.
uint64_t period_take_owed_us();
// period.cpp: drops the owed time and the credit (tests).
void period_reset();

// present.cpp: the display's side of idle points and waits. The display registers its
// functions as the program starts (display.cpp); until then none is called, nothing is
// presented and no present is ever due.
struct PresentHooks {
    void (*refresh)(bool force);   // presents if due (at once with force)
    uint64_t (*due_in_us)();       // until a changed screen may be presented (UINT64_MAX: none)
    uint64_t (*before_sleep)();    // the host is about to sleep: how long it may
    void (*woke)();                // the host woke from an idle sleep
    void (*at_work)(uint64_t now); // an idle point of a program at work (now: the clock)
    uint64_t (*presenting_us)();   // host time spent presenting so far
    void (*for_wait)(uint64_t wait_us);     // before a wait in which the program draws nothing
    uint64_t (*next_slot_us)(uint64_t now); // when the next present may be made (UINT64_MAX:
                                            // no screen is shown on a schedule)
};
void present_register(const PresentHooks& hooks);
const PresentHooks& present_hooks(); // as registered (tests put them back)
void present_refresh(bool force = false);
uint64_t present_due_in_us();
uint64_t present_before_sleep();
void present_woke();
void present_at_work(uint64_t now);
uint64_t present_host_us();
void present_for_wait(uint64_t wait_us);
// On the real clock, when the next present of a shown screen may be made (after now, on the
// scale of now_us()); UINT64_MAX on the virtual clock, headless and before the display starts.
uint64_t present_next_slot_us(uint64_t now);

// pic.cpp: the 8259 as a port device, and the processor side of delivery.
IoDevice* pic_io_device();
// The IRQ that would be delivered now (-1 when none), and its acknowledge (IRR -> ISR).
int pic_next_irq();
void pic_acknowledge(int irq);
uint8_t pic_vector_base();
void pic_reset();

// cpu.cpp: how many interrupt handlers have run so far (an idle poll that follows one is not
// idle: the handler may have left the program work, a byte in its receive ring say).
uint64_t cpu_handlers_run();
// Clears the vector table and sets the interrupt flag (tests).
void cpu_reset();

// bios.cpp: waits (the host sleeping) until a key word is in the buffer, or, with
// stop_on_break, until Ctrl-Break is pending. Presents the display first.
void bios_wait_for_key(bool stop_on_break);
// Empties the buffer and the host queue, clears the break flag, resets the data area (tests).
void bios_reset();
// Moves keys from the host queue into the buffer while there is room.
void bios_drain_host_queue();
// What types for the user (the key script registers it as the program starts): feed runs when
// a look for a key finds the buffer empty, seen when the look finds a key there.
void bios_set_key_source(void (*feed)(), void (*seen)());

// exit.cpp: the platform's own work at the end of a run, after the exit chain, in this order:
// keep (what the run leaves behind: the final snapshot), then release (the host device put
// back: the display's stop). The part that does it registers it as the program starts; a step
// nobody registered is skipped.
enum class ExitFinal { keep, release };
void exit_set_final(ExitFinal step, void (*work)());
// exit.cpp: installs the handlers for termination and crash signals.
void exit_install_signal_handlers();
// exit.cpp: what a crash signal (or a second termination signal) puts back on the host
// terminal from inside the handler, where only tcsetattr and write are safe: fd's terminal
// modes and the bytes that reset its screen (leave the alternate screen, show the cursor, plain
// colours), copied now (reset up to 256 bytes). Armed only while the terminal is the program's
// (not while a DOS shell has it, not after the display stopped).
void exit_set_terminal_restore(int fd, const termios& modes, std::string_view reset);
void exit_arm_terminal_restore(bool armed);
// exit.cpp: a procedure a crash signal runs first, from inside the handler (so it does only
// async-signal-safe work): the DOS shell's end, as the exit chain would do it.
void exit_set_crash_procedure(void (*procedure)());
// Ends the program (exit chain, code 128 + signal) when a termination signal came.
void exit_check_signals();
// True once halt has begun.
bool exit_halting();

} // namespace pc
