// Notices for standard error: held while the terminal back end owns the terminal.
#include "platform/core/host_notice.h"

#include <gtest/gtest.h>

namespace {

TEST(HostNotice, WrittenAtOnceWhenNotHeld) {
    testing::internal::CaptureStderr();
    pc::host_notice("plain line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain line\n");
}

TEST(HostNotice, HeldUntilReleasedInOrder) {
    testing::internal::CaptureStderr();
    pc::host_notice_hold();
    pc::host_notice("first");
    pc::host_notice("second");
    std::string while_held = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    pc::host_notice_release();
    pc::host_notice("after");
    std::string after = testing::internal::GetCapturedStderr();
    EXPECT_EQ(while_held, "");
    EXPECT_EQ(after, "first\nsecond\nafter\n");
}

} // namespace
