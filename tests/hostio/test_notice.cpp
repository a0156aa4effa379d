// Notices for standard error: held while the terminal back end owns the terminal.
#include "platform/clock.h"
#include "platform/core/host_notice.h"
#include "platform/host_text.h"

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

namespace {

// Notices drawn over the bottom row: those given before the back end starts are shown when it
// does, one after another, each for notice_shown_ms of the clock.
TEST(HostNotice, ShownOneAfterAnotherForTheirTime) {
    pc::clock_select_virtual(true);
    // Notices of the tests before are shown and over first.
    pc::host_notice_overlay(true);
    while (!pc::host_notice_showing().empty())
        pc::delay_ms(pc::notice_shown_ms);
    pc::host_notice_overlay(false);
    testing::internal::CaptureStderr();
    pc::host_notice("COM1 is the pty /dev/pts/9");
    EXPECT_EQ(pc::host_notice_showing(), ""); // no back end draws notices yet
    pc::host_notice_overlay(true);
    pc::host_notice("COM2 (tcp:x:1) cannot connect: Connection refused");
    EXPECT_EQ(pc::host_notice_showing(), "COM1 is the pty /dev/pts/9");
    const uint64_t start_us = pc::now_us();
    pc::delay_ms(pc::notice_shown_ms - 10);
    EXPECT_EQ(pc::host_notice_showing(), "COM1 is the pty /dev/pts/9");
    pc::delay_ms(20);
    EXPECT_EQ(pc::host_notice_showing(), "COM2 (tcp:x:1) cannot connect: Connection refused");
    pc::delay_ms(pc::notice_shown_ms);
    EXPECT_EQ(pc::host_notice_showing(), "");
    EXPECT_GE(pc::now_us() - start_us, 2 * pc::notice_shown_ms * 1000);
    pc::host_notice_overlay(false);
    testing::internal::GetCapturedStderr();
}

} // namespace

namespace {

// What a notice quotes is shown with its control characters made visible, on standard error
// and on the bottom row alike; letters of any script pass as they are.
TEST(HostNotice, ControlCharactersAreMadeVisible) {
    struct Case {
        const char* in;
        const char* shown;
    } cases[] = {
        {"plain: ok", "plain: ok"},
        {"\x1b]0;TITLE\x07", "^[]0;TITLE^G"},
        {"tab\there\r\n", "tab^Ihere^M^J"},
        {"nul\x01\x1f\x7f", "nul^A^_^?"},
        {"caf\xc3\xa9 \xe2\x95\x94 \xf0\x9f\x93\x9e", "caf\xc3\xa9 \xe2\x95\x94 \xf0\x9f\x93\x9e"},
        {"csi \xc2\x9b"
         "31m",
         "csi \\xc2\\x9b31m"},                         // C1 in UTF-8
        {"raw \x9b\xff \xc3", "raw \\x9b\\xff \\xc3"}, // not UTF-8
        {"long \xe0\x80\xaf \xed\xa0\x80",
         "long \\xe0\\x80\\xaf \\xed\\xa0\\x80"}, // overlong, surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc::visible_text(c.in), c.shown) << c.in;
        testing::internal::CaptureStderr();
        pc::host_notice(c.in);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.shown) + "\n");
    }
}

} // namespace
