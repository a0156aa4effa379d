// The transfer menu and the ASCII upload through the real serial driver, with `cat` at the far
// end of COM1 collecting what is sent, typed keys from key scripts, on the virtual clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/core/core.h"
#include "platform/host/keyscript.h"
#include "platform/idle.h"
#include "platform/start.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

using namespace ostrel;

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing line.out and an empty one look
// alike to the callers.
std::string read_all(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What cat has written so far, once it has stopped growing for a moment (host time).
std::string collected() {
    std::string last = read_all("line.out");
    // Ten equal reads in a row, 50 ms apart, count as the end: half a second without growth. Any
    // change sets the count back to 0. The sleep is real time because cat is a process of its own
    // and knows nothing of the virtual clock.
    for (int quiet = 0; quiet < 10;) {
        usleep(50'000);
        std::string now = read_all("line.out");
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

// A failed ASSERT leaves this function but not the test that called it: the failure is recorded
// and the test goes on without its script.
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
    if (start < end && all[start] == '\n') ++start; // the end of the snapshot before
    return all.substr(start);
}

// length characters of a snapshot from (column, row), counted in characters, not UTF-8 bytes.
std::string snap_text(const std::string& snap, int column, int row, size_t length) {
    size_t at = 0;
    // Rows count from 1, so row 6 lies behind the fifth newline. A row beyond the snapshot gives
    // an empty string, which then fails the comparison in the test.
    for (int r = 1; r < row; ++r) {
        at = snap.find('\n', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    std::string text;
    int col = 0;
    for (size_t k = at; k < snap.size() && snap[k] != '\n'; ++k) {
        // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so the three bytes of a
        // box character share one column and are copied together. A line that ends early gives a
        // shorter text.
        if ((uint8_t(snap[k]) & 0xC0) != 0x80) ++col;
        if (col >= column && col < column + int(length)) text += snap[k];
    }
    return text;
}

// The snapshot is taken before Esc because the window is gone by the time transfer_menu returns.
// Attribute 0x07 is light grey on black.
TEST(TransferMenu, EscClosesTheMenuAndRestoresTheColours) {
    keys("<snap><Esc>");
    transfer_menu('D');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("D O W N L O A D"), std::string::npos) << snap;
    EXPECT_NE(snap.find("Use [A]scii or [X]modem?"), std::string::npos);
    EXPECT_NE(snap.find("Your choice:"), std::string::npos);
    EXPECT_EQ(pc::text_attr(), 0x07);
}

TEST(TransferMenu, MenuAndTransferWindowsStandWhereTheirTextsBelong) {
    for (char direction : {'U', 'D'}) {
        keys("<snap><Esc>");
        transfer_menu(direction);
        std::string snap = last_snapshot();
        // The corners put the menu at columns 22 to 57 and rows 6 to 13. Comparing the left and
        // right corner as one string shows a wrong width as well as a wrong place.
        EXPECT_EQ(snap_text(snap, 22, 6, 1) + snap_text(snap, 57, 6, 1), "\u2554\u2557") << snap;
        EXPECT_EQ(snap_text(snap, 22, 13, 1) + snap_text(snap, 57, 13, 1), "\u255a\u255d");
        // Both titles are centred on column 39: the upload title fills columns 34 to 44, the
        // download title 32 to 46.
        if (direction == 'U')
            EXPECT_EQ(snap_text(snap, 34, 8, 11), "U P L O A D");
        else
            EXPECT_EQ(snap_text(snap, 32, 8, 15), "D O W N L O A D");
        EXPECT_EQ(snap_text(snap, 28, 10, 24), "Use [A]scii or [X]modem?");
        EXPECT_EQ(snap_text(snap, 32, 11, 12), "Your choice:");
    }
    // One junction, 38 strokes and one junction make 40 characters, the full width of a transfer
    // window from column 22 to 61.
    std::string separator = "\u255f";
    for (int i = 0; i < 38; ++i)
        separator += "\u2500";
    separator += "\u2562";
    struct Case {
        char direction;
        const char* keys; // the choice (and the mode answer) before the name prompt
        const char* title;
        const char* hint;
    };
    // Small and capital letters are mixed to show that the menu takes both. The Xmodem download
    // has one more key, c, because it asks for the checking mode before the name.
    for (const Case& c :
         {Case{'U', "a", "ASCII file upload ...", "Press Ctrl-C to cancel the upload!"},
          Case{'D', "A", "ASCII file download ...", "Using ASCII XON/XOFF file protocol"},
          Case{'U', "X", "Xmodem upload ...", "Press Ctrl-X to cancel Xmodem send"},
          Case{'D', "x<wait 50>c", "Xmodem download...", "Press Ctrl-X to end Xmodem receive"}}) {
        SCOPED_TRACE(c.title);
        // An empty name ends every transfer at once.
        keys(std::string(c.keys) + "<wait 50><snap><Enter>");
        transfer_menu(c.direction);
        std::string snap = last_snapshot();
        EXPECT_EQ(snap_text(snap, 22, 7, 1) + snap_text(snap, 61, 7, 1), "\u2554\u2557") << snap;
        EXPECT_EQ(snap_text(snap, 22, 16, 1) + snap_text(snap, 61, 16, 1), "\u255a\u255d");
        // The title is compared over 23 columns, the length of the longest one, "ASCII file
        // download ...". The 17 characters of "Xmodem upload ..." must be followed by six blanks,
        // so a leftover of another text would show.
        EXPECT_EQ(snap_text(snap, 25, 8, 23),
                  std::string(c.title) + std::string(23 - std::strlen(c.title), ' '));
        EXPECT_EQ(snap_text(snap, 25, 15, std::strlen(c.hint)), c.hint);
        EXPECT_EQ(snap_text(snap, 22, 9, 40), separator);
        EXPECT_EQ(snap_text(snap, 22, 14, 40), separator);
        EXPECT_EQ(snap_text(snap, 25, 11, 14), "Filename.ext? ");
        EXPECT_EQ(pc::text_attr(), 0x07);
    }
    // Here the snapshot comes between x and c, while the mode question still stands unanswered;
    // the cases above take theirs after it.
    keys("x<wait 50><snap>c<wait 50><Enter>");
    transfer_menu('D');
    std::string snap = last_snapshot();
    EXPECT_EQ(snap_text(snap, 25, 11, 33), "[X]modem checksum or [C]rc 16-bit") << snap;
    EXPECT_EQ(snap_text(snap, 25, 12, 27), "Select error-checking mode:");
}

TEST(TransferMenu, AsciiUploadSendsEveryByteAsStoredWithItsPauses) {
    std::string data;
    // Carriage returns, line feeds and 0x1A are mixed into the letters, so an upload that
    // translated line ends or stopped at a Ctrl-Z would not deliver these 1024 bytes. The first
    // 0x1A stands at i = 5.
    for (int i = 0; i < 1024; ++i)
        data += char(i % 7 == 0 ? '\r' : i % 7 == 1 ? '\n' : i % 97 == 5 ? 0x1A : 'a' + i % 26);
    std::ofstream("notes.txt", std::ios::binary) << data;
    // line.out grows through the whole program, so the length before the upload marks where its
    // own bytes begin.
    std::string before = collected();
    uint64_t start_us = pc::now_us();
    // Keys typed during the upload are dropped: the F1 below does not stop it.
    keys("a<wait 50>notes.txt<Enter><wait 1000><F1><wait 9000><snap>z");
    transfer_menu('U');
    uint64_t elapsed_ms = (pc::now_us() - start_us) / 1000;
    // Five milliseconds for each of 1024 bytes and two pauses of half a second: 5120 + 1000 = 6120
    // ms of virtual time.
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
    // Ctrl-C comes one second after the name. At 5 ms a byte a full second is 200 bytes, so the
    // limits of 100 and 400 below leave room on both sides and stay far from the 4096 bytes of the
    // file.
    keys("a<wait 50>long.txt<Enter><wait 1000><Ctrl-C><wait 100><snap>z");
    transfer_menu('U');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("ASCII file transfer terminated!"), std::string::npos) << snap;
    size_t sent = collected().size() - before.size();
    EXPECT_GT(sent, 100u);
    EXPECT_LT(sent, 400u);
}

TEST(TransferMenu, AsciiUploadOfAMissingFileEndsAtOnceWithoutAMessage) {
    std::string before = collected();
    // Nothing waits for a key afterwards: a wait would outlast the script and end the run.
    keys("a<wait 50>nosuch.txt<Enter>");
    uint64_t start_us = pc::now_us();
    transfer_menu('U');
    // The limit is one second of the virtual clock, which includes the script's own wait of 50 ms.
    EXPECT_LT(pc::now_us() - start_us, 1'000'000u);
    EXPECT_EQ(collected(), before);
    EXPECT_EQ(pc::text_attr(), 0x07);
}

TEST(TransferMenu, MissingUploadFileIsReportedUntilAKey) {
    // The snapshot comes five seconds after the name and before the z, so the message has to stay
    // on the screen until a key is typed.
    keys("x<wait 50>nosuch.bin<Enter><wait 5000><snap>z");
    transfer_menu('U');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("Xmodem upload ..."), std::string::npos) << snap;
    EXPECT_NE(snap.find("Unable to locate file..."), std::string::npos) << snap;
}

TEST(TransferMenu, XmodemUploadOfAFileThatCannotBeOpenedSaysItIsNotFound) {
    fs::create_directory("folder.bin");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // upload has to turn it down without waiting, or the test would hang.
    ASSERT_EQ(mkfifo("pipe.bin", 0600), 0);
    for (const char* name : {"folder.bin", "pipe.bin"}) {
        SCOPED_TRACE(name);
        keys(std::string("x<wait 50>") + name + "<Enter><wait 5000><snap>z");
        transfer_menu('U');
        std::string snap = last_snapshot();
        EXPECT_EQ(snap_text(snap, 25, 12, 24), "Unable to locate file...") << snap;
    }
}

TEST(TransferMenu, DownloadOntoAnExistingFileAnsweredNoLeavesIt) {
    std::ofstream("keep.bin", std::ios::binary) << "precious";
    // The first Esc falls on the question for the checking mode and must not end the menu: the c
    // after it still has to lead to the name prompt, or the question about overwriting would not
    // appear. The n at the end answers that question.
    keys("x<wait 50><Esc>c<wait 50>keep.bin<Enter><wait 50><snap>n");
    transfer_menu('D');
    std::string snap = last_snapshot();
    EXPECT_NE(snap.find("This file name already exists!"), std::string::npos) << snap;
    EXPECT_NE(snap.find("Overwrite the existing file (Y/N)?"), std::string::npos);
    EXPECT_EQ(read_all("keep.bin"), "precious");
}

// Last: its download leaves bytes in line.out.
TEST(TransferMenu, TheFamilyStandsInTheMenuOnlyWithTransfersAll) {
    keys("1y<wait 50><snap><Esc>"); // unset: the family's keys are ignored
    transfer_menu('U');
    std::string snap = last_snapshot();
    EXPECT_EQ(snap_text(snap, 32, 11, 12), "Your choice:") << snap;
    EXPECT_EQ(snap_text(snap, 22, 13, 1), "\u255a");

    // Set between two menus of one process, so the variable has to count for the next menu and not
    // just at the start of the program.
    setenv("PC_TRANSFERS", "all", 1);
    keys("<snap><Esc>");
    transfer_menu('U');
    snap = last_snapshot();
    EXPECT_EQ(snap_text(snap, 22, 6, 1) + snap_text(snap, 57, 6, 1), "\u2554\u2557") << snap;
    // The two added lines push the prompt from row 11 to 13 and the lower border from 13 to 15;
    // the upper border stays at row 6.
    EXPECT_EQ(snap_text(snap, 22, 15, 1) + snap_text(snap, 57, 15, 1), "\u255a\u255d");
    EXPECT_EQ(snap_text(snap, 28, 10, 24), "Use [A]scii or [X]modem?");
    EXPECT_EQ(snap_text(snap, 28, 11, 23), "[1] Xmodem-1K  [Y]modem");
    EXPECT_EQ(snap_text(snap, 28, 12, 23), "[Z]modem       [K]ermit");
    EXPECT_EQ(snap_text(snap, 32, 13, 12), "Your choice:");
    EXPECT_EQ(pc::text_attr(), 0x07);
    struct Case {
        char direction;
        const char* keys;
        const char* title;
        bool asks_name;
    };
    // The batch downloads have asks_name false: with Ymodem, Zmodem and Kermit the sender supplies
    // the file name.
    for (const Case& c :
         {Case{'U', "1", "Xmodem-1K upload ...", true},
          Case{'D', "1", "Xmodem-1K download...", true}, Case{'U', "y", "Ymodem upload ...", true},
          Case{'D', "Y", "Ymodem download...", false}, Case{'U', "z", "Zmodem upload ...", true},
          Case{'D', "Z", "Zmodem download...", false}, Case{'U', "k", "Kermit upload ...", true},
          Case{'D', "K", "Kermit download...", false}}) {
        SCOPED_TRACE(c.title);
        // An empty name ends a transfer at once; a batch download starts at once and is
        // cancelled by Esc, its outcome answered by a key.
        keys(std::string(c.keys) + "<wait 50><snap>" +
             (c.asks_name ? "<Enter>" : "<Esc><wait 50>z"));
        transfer_menu(c.direction);
        snap = last_snapshot();
        // One upper and one lower corner are enough to fix both the place and the size of the
        // window.
        EXPECT_EQ(snap_text(snap, 22, 7, 1) + snap_text(snap, 61, 16, 1), "\u2554\u255d") << snap;
        EXPECT_EQ(snap_text(snap, 25, 8, std::strlen(c.title)), c.title);
        EXPECT_EQ(snap_text(snap, 25, 15, 32), "Esc or Ctrl-X five times cancels");
        // Without a name prompt its 13 columns must be blank, not merely hold some other text.
        EXPECT_EQ(snap_text(snap, 25, 11, 13), c.asks_name ? "Filename.ext?" : "             ");
        EXPECT_EQ(pc::text_attr(), 0x07);
    }
    // Tests that run after this one, as with a shuffled or repeated run, get the short menu again.
    unsetenv("PC_TRANSFERS");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
    char dir_template[] = "/tmp/transfer_menu_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir || chdir(dir) != 0) return 2;
    // The variables are set before pc::start and com_install, so that both find them in place. The
    // paths in them are relative and rely on the chdir above.
    setenv("PC_DISPLAY", "headless", 1);
    setenv("PC_CLOCK", "virtual", 1);
    setenv("PC_SCREEN", "screen.txt", 1);
    // cat collects what is sent on a line it first makes 8-bit clean (the line starts as a
    // terminal line starts), and says so with one byte.
    setenv("COM1", "exec:stty raw -echo; printf R; exec cat > line.out", 1);
    // Each test loads its own script through keys(), so none is taken over from the environment of
    // the caller.
    unsetenv("PC_KEYS");
    pc::start(argc, argv, {"transfer_menu_test", pc::DefaultDisplay::terminal});
    com_start();
    uint16_t result = 0;
    com_install(1, result);
    // Exit codes 2, 3 and 4 tell a failed setup apart (folder, serial port, far end) from failed
    // tests, whose code comes from RUN_ALL_TESTS.
    if (result != 0) return 3;
    com_set_speed(9600);
    com_set_format(0, 1);
    com_raise_dtr();
    // The far end's byte comes in real time; the virtual clock moves on while it is awaited.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (com_receive_empty() && std::chrono::steady_clock::now() < until) {
        pc::idle_point(false);
        usleep(1000);
    }
    // R is printed after stty has finished, so from here on the line passes bytes unchanged. A
    // test that began earlier could find its line ends altered or its text echoed.
    if (com_receive() != 'R') return 4;
    int rc = RUN_ALL_TESTS();
    com_deinstall();
    // The screen file lies in the scratch folder, so it is let go before the folder is removed.
    pc::keyscript_set_screen_file(nullptr);
    fs::remove_all(dir);
    return rc;
}
