// Shared set-up of the platform tests: every test starts from a clean virtual-clock platform.
#pragma once
#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/core.h"
#include "platform/cpu.h"
#include "platform/host/reset.h"
#include "platform/video.h"

struct PlatformTest : ::testing::Test {
    void SetUp() override { pc::platform_reset(); }
};
