// The transfer menu and the ASCII upload through the real serial driver, with `cat` at the far
// end of COM1 collecting what is sent, typed keys from key scripts, on the virtual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/core.h"
#include "platform/core/keyscript.h"
#include "platform/start.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

using namespace ostrel;

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What cat has written so far, once it has stopped growing for a moment (host time).
std::string collected() {
    std::string last = read_all("line.out");
    for (int quiet = 0; quiet < 10;) {
        usleep(50'000);
        std::string now = read_all("line.out");
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

void keys(const std::string& script) {
    std::string error;
    ASSERT_TRUE(pc::keyscript_load(script, &error)) << error;
}

// The last screen snapshot written (25 lines).
std::string last_snapshot() {
    std::string all = read_all("screen.txt");
    size_t end = all.size();
    size_t start = end;
    for (int lines = 0; start > 0 && lines <= 25; --start)
        if (all[start - 1] == '\n') ++lines;
    return all.substr(start);
}

TEST(TransferMenu, EscClosesTheMenuAndRestoresTheColours) {
    keys("<snap><Esc>");
    transfer_menu('D');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("D O W N L O A D"), std::string::npos) << snap;
    EXPECT_NE(snap.find("Use [A]scii or [X]modem?"), std::string::npos);
    EXPECT_NE(snap.find("Your choice:"), std::string::npos);
    EXPECT_EQ(pc::text_attr(), 0x07);
}

TEST(TransferMenu, AsciiUploadSendsEveryByteAsStoredWithItsPauses) {
    std::string data;
    for (int i = 0; i < 1024; ++i)
        data += char(i % 7 == 0 ? '\r' : i % 7 == 1 ? '\n' : i % 97 == 5 ? 0x1A : 'a' + i % 26);
    std::ofstream("notes.txt", std::ios::binary) << data;
    std::string before = collected();
    uint64_t start_us = pc::now_us();
    // Keys typed during the upload are dropped: the F1 below does not stop it.
    keys("a<wait 50>notes.txt<Enter><wait 1000><F1><wait 9000><snap>z");
    transfer_menu('U');
    uint64_t elapsed_ms = (pc::now_us() - start_us) / 1000;
    EXPECT_GE(elapsed_ms, 1024u * 5 + 2 * 500);
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("Finished with ASCII file transfer."), std::string::npos) << snap;
    EXPECT_NE(snap.find("Press any key to continue ..."), std::string::npos);
    EXPECT_EQ(collected().substr(before.size()), data);
}

TEST(TransferMenu, AsciiUploadStopsOnCtrlC) {
    std::string data(4096, 'q');
    std::ofstream("long.txt", std::ios::binary) << data;
    std::string before = collected();
    keys("a<wait 50>long.txt<Enter><wait 1000><Ctrl-C><wait 100><snap>z");
    transfer_menu('U');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("ASCII file transfer terminated!"), std::string::npos) << snap;
    size_t sent = collected().size() - before.size();
    EXPECT_GT(sent, 100u);
    EXPECT_LT(sent, 400u);
}

TEST(TransferMenu, MissingUploadFileIsReportedUntilAKey) {
    keys("x<wait 50>nosuch.bin<Enter><wait 5000><snap>z");
    transfer_menu('U');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("Xmodem upload ..."), std::string::npos) << snap;
    EXPECT_NE(snap.find("Unable to locate file..."), std::string::npos) << snap;
}

TEST(TransferMenu, UploadOfAFileThatCannotBeOpenedSaysSo) {
    fs::create_directory("folder.bin");
    keys("x<wait 50>folder.bin<Enter><wait 5000><snap>z");
    transfer_menu('U');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("Unable to open the file!"), std::string::npos) << snap;
}

TEST(TransferMenu, DownloadOntoAnExistingFileAnsweredNoLeavesIt) {
    std::ofstream("keep.bin", std::ios::binary) << "precious";
    keys("x<wait 50><Esc>c<wait 50>keep.bin<Enter><wait 50><snap>n");
    transfer_menu('D');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("This file name already exists!"), std::string::npos) << snap;
    EXPECT_NE(snap.find("Overwrite the existing file (Y/N)?"), std::string::npos);
    EXPECT_EQ(read_all("keep.bin"), "precious");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char dir_template[] = "/tmp/transfer_menu_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir || chdir(dir) != 0) return 2;
    setenv("PC_DISPLAY", "headless", 1);
    setenv("PC_CLOCK", "virtual", 1);
    setenv("PC_SCREEN", "screen.txt", 1);
    setenv("COM1", "exec:exec cat > line.out", 1);
    unsetenv("PC_KEYS");
    pc::start(argc, argv, {"transfer_menu_test", pc::DefaultDisplay::terminal});
    com_start();
    uint16_t result = 0;
    com_install(1, result);
    if (result != 0) return 3;
    com_set_speed(9600);
    com_set_format(0, 1);
    com_raise_dtr();
    int rc = RUN_ALL_TESTS();
    com_deinstall();
    pc::keyscript_set_screen_file(nullptr);
    fs::remove_all(dir);
    return rc;
}
