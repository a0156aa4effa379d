// Starts the platform for an in-process test of a program: headless display, virtual clock, and
// no key script or snapshot file taken from the environment.
#pragma once
#include <cstdlib>

#include "platform/start.h"

namespace test_support {

// program is the name the run goes by (a string literal: it must outlive the run).
inline void start_headless(const char* program, pc::DefaultDisplay display) {
    setenv("PC_DISPLAY", "headless", 1);
    setenv("PC_CLOCK", "virtual", 1);
    unsetenv("PC_KEYS");
    unsetenv("PC_SCREEN");
    static char* argv[2];
    argv[0] = const_cast<char*>(program);
    argv[1] = nullptr;
    pc::start(1, argv, {program, display});
}

} // namespace test_support
