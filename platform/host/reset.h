// For tests only (programs never include it): puts the whole emulated PC back to where a program
// starts, so that each test begins on a clean machine.
#pragma once

namespace pc {

// In this order: every COM port's UART detached (its line back end released on the clock it
// ran on), the clock chosen (virtual_clock, else the real one), the event loop emptied (timers
// and watched descriptors), the vector table cleared with interrupts enabled, the 8259 as at the
// DOS prompt, the BIOS data area, keyboard buffer, host key queue and break flag fresh, no key
// script and no snapshot file, text mode 3, the console's full-screen window in light grey on
// black, the window kit's slots and boxes empty, no idle wake-by limit or idle poll count, and
// nothing owed to the period machine and no credit. The display back end stays as it is.
void platform_reset(bool virtual_clock = true);

} // namespace pc
