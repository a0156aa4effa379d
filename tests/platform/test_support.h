// Shared set-up of the platform tests: every test starts from a clean virtual-clock platform.
#pragma once
#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/core.h"
#include "platform/cpu.h"
#include "platform/video.h"

struct PlatformTest : ::testing::Test {
    void SetUp() override {
        pc::clock_select_virtual(true);
        pc::events_reset();
        pc::cpu_reset();
        pc::pic_reset();
        pc::bios_reset();
        pc::keyscript_reset();
        pc::bios_set_video_mode(3);
        pc::console_reset();
        pc::wintt_reset();
        pc::idle_reset();
    }
};
