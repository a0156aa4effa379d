// What the protocol tests on the fake line share: a fixture that starts each test from a fresh
// line and an empty keyboard, the keys and the cancel sequence of cancelling, and the run of a
// test program in a scratch folder.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/bios.h"
#include "platform/host/keyscript.h"
#include "platform/keys.h"
#include "tests/common/headless_start.h"
#include "tests/transfer/fake_line.h"
#include "tests/transfer/test_support.h"
#include "transfer/transfer_ops.h"

class FakeLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_line_reset();
        while (pc::bios_key_available())
            pc::bios_read_key();
    }
};

inline void type_ctrl_x(int times) {
    for (int i = 0; i < times; ++i)
        pc::bios_key_typed(pc::key_for_ctrl('X'));
}

// Whether what was sent ends in the cancel sequence: eight CAN, then eight backspaces.
inline bool is_cancel_sequence(const Bytes& sent) {
    if (sent.size() < 16) return false;
    Bytes want(8, ostrel::can);
    want.insert(want.end(), 8, 8);
    return Bytes(sent.end() - 16, sent.end()) == want;
}

// The main of a protocol test program: its tests run in a scratch folder /tmp/NAME_XXXXXX
// (removed at the end) on the headless platform started as NAME (a string literal).
inline int run_in_scratch_folder(int argc, char** argv, const char* name) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string dir_template = std::string("/tmp/") + name + "_XXXXXX";
    const char* dir = mkdtemp(dir_template.data());
    if (!dir || chdir(dir) != 0) return 2;
    test_support::start_headless(name, pc::DefaultDisplay::terminal);
    // The transfers poll the keyboard through long waits; no script ends this run for waiting.
    pc::keyscript_watch_always(false);
    int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(dir);
    return result;
}
