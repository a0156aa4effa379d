/*
 * Runs key scripts, strings of characters and <...> tokens, and checks that their keys reach a
 * program through the same BIOS buffer as typed ones. A script is loaded with keyscript_load and
 * then moves on as the program looks for keys or lets clock time pass; snapshots go to the file
 * named beforehand with keyscript_set_screen_file. Several tests compare clock times exactly.
 * Tests in which the script ends the program run it in a child process, and the parent then reads
 * the snapshot file the child left behind.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/host/keyscript.h"
#include "platform/keys.h"
#include "platform/png.h"
#include "test_support.h"

using namespace pc;

namespace {

// Reads every key the script types, as a program reading the BIOS would.
std::vector<uint16_t> typed_words(size_t count) {
    // Reads exactly count words and waits for each, so the count must not exceed what the script
    // types; a used-up script ends the run instead of returning.
    std::vector<uint16_t> words;
    while (words.size() < count)
        words.push_back(bios_read_key());
    return words;
}

std::string temp_path(const char* stem) {
    // mkstemp writes the unique name over the six X's, which must be last, so this is a writable
    // array and the suffix is added afterwards.
    char path[] = "/tmp/pcsnapXXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return std::string(path) + "." + stem;
}

std::string read_all(const std::string& path) {
    // A file that cannot be opened yields an empty string, so a missing snapshot shows up as a
    // failed comparison in the caller.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

using KeyscriptTest = PlatformTest;

TEST_F(KeyscriptTest, EveryTokenKind) {
    std::string error;
    ASSERT_TRUE(
        keyscript_load("aZ<<1\n<Enter><Esc><Backspace><Tab><F1><F10><Up><Down><Left><Right>"
                       "<PgUp><PgDn><Home><End><Ins><Del><Ctrl-A><Ctrl-Z><Alt-A><Alt-Z>\r\n ",
                       &error))
        << error;
    // "<<" types a single '<'. The line breaks in the script, LF as well as CR LF, type nothing,
    // so no word for them appears in this list; Enter has to be written as a token.
    std::vector<uint16_t> want = {key_for_char('a'), key_for_char('Z'), key_for_char('<'),
                                  key_for_char('1')};
    // The expected words come from key_for_name, so the script's tokens and the name lookup are
    // held to the same spelling.
    for (const char* n :
         {"Enter", "Esc",  "Backspace", "Tab", "F1",  "F10", "Up",     "Down",   "Left",  "Right",
          "PgUp",  "PgDn", "Home",      "End", "Ins", "Del", "Ctrl-A", "Ctrl-Z", "Alt-A", "Alt-Z"})
        want.push_back(*key_for_name(n));
    want.push_back(key_for_char(' '));
    EXPECT_EQ(typed_words(want.size()), want);
}

TEST_F(KeyscriptTest, ErrorsNameTheLine) {
    // Lines count from 1, and an unclosed token is reported on the line where its '<' stands.
    // 4294967297 is 2^32 + 1: a number parsed in 32 bits would wrap to 1 and pass as F1.
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"abc<Bogus>", "line 1: unknown key <Bogus>"},
        {"a\nb\n<F11>", "line 3: unknown key <F11>"},
        {"<F99999999999>", "line 1: unknown key <F99999999999>"},
        {"<F4294967297>", "line 1: unknown key <F4294967297>"},
        {"<F001>", "line 1: unknown key <F001>"},
        {"\n<wait>", "line 2: unknown key <wait>"},
        {"<wait x>", "line 1: <wait N> needs a number of milliseconds, not \"x\""},
        {"<wait 1234567890>", "line 1: <wait N> needs a number of milliseconds (up to 9 digits)"},
        {"ok\n<Enter\n>", "line 2: '<' without '>' (write << for a '<')"},
        {"<", "line 1: '<' without '>' (write << for a '<')"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(keyscript_load(c.script, &error)) << c.script;
        EXPECT_EQ(error, c.error) << c.script;
    }
}

TEST_F(KeyscriptTest, OneKeyAtATimeWhenTheBufferIsEmpty) {
    ASSERT_TRUE(keyscript_load("abc", nullptr));
    // It is this look at the empty buffer that makes the script type its first key.
    EXPECT_TRUE(key_pressed());
    // The pointers differ by 2 bytes, one word. The script holds 'b' back until 'a' has been read,
    // so a program that flushes its buffer does not lose the rest of the script.
    EXPECT_EQ(bda_read16(bda_kb_tail) - bda_read16(bda_kb_head), 2); // just one key in the ring
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_key(), 'b');
    EXPECT_EQ(read_key(), 'c');
}

TEST_F(KeyscriptTest, WaitLetsClockTimePass) {
    ASSERT_TRUE(keyscript_load("a<wait 1500>b<wait 20>c", nullptr));
    uint64_t t0 = now_us();
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_key(), 'b');
    uint64_t after_b = now_us();
    // The clock counts microseconds, so <wait 1500> is 1'500'000; the upper bound allows 100 ms on
    // top.
    EXPECT_GE(after_b - t0, 1'500'000u);
    EXPECT_LT(after_b - t0, 1'600'000u);
    // A polling program sees the key only after the wait too.
    int polls = 0;
    // The loop ends only because polling itself lets clock time pass. At least one poll must fail,
    // or the key came before its wait was over.
    while (!key_pressed())
        ++polls;
    EXPECT_GT(polls, 0);
    EXPECT_GE(now_us() - after_b, 20'000u);
    EXPECT_EQ(read_key(), 'c');
}

TEST_F(KeyscriptTest, SnapWritesTheScreenAsItStood) {
    std::string path = temp_path("txt");
    keyscript_set_screen_file(path.c_str());
    ASSERT_TRUE(keyscript_load("x<snap>", nullptr));
    // These are 12 characters in the PC's character set; the snapshot must turn the control code
    // and the box-drawing bytes into their Unicode signs.
    put_text(std::string("\x01 before \xC9\xCD\xBB", 12));
    EXPECT_EQ(read_key(), 'x');
    // The script stands at <snap> already, but the snapshot waits for the program's next look, so
    // this text still gets into it.
    put_text(" after");
    EXPECT_FALSE(key_pressed()); // looks for a key: the snapshot is taken now
    std::string snap = read_all(path);
    std::string first_line = snap.substr(0, snap.find('\n'));
    // 12 characters and the 6 of " after" fill 18 columns; blanks pad the line to the full 80.
    EXPECT_EQ(first_line, "\u263A before \u2554\u2550\u2557 after" + std::string(80 - 18, ' '));
    EXPECT_EQ(std::count(snap.begin(), snap.end(), '\n'), 25);
    // A second snapshot is added to the end of the file: 25 lines become 50.
    snapshot_write();
    std::string twice = read_all(path);
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 50);
    std::remove(path.c_str());
}

TEST_F(KeyscriptTest, TextPicturesShowTheCellsInTheirColours) {
    std::string path = temp_path("txt");
    keyscript_set_screen_file(path.c_str());
    keyscript_set_text_pictures(true);
    uint8_t* cells = video_memory();
    // A full block in yellow on blue, a blank on red, a blank whose attribute has bit 7 (a
    // bright background: light red), and an 'A' in white on black.
    const uint8_t put[][2] = {{0xDB, 0x1E}, {' ', 0x4F}, {' ', 0xC0}, {'A', 0x0F}};
    for (int c = 0; c < 4; ++c) {
        // Each cell is two bytes, the character and then the attribute, whose high half is the
        // background: 0x1E is colour 14 on colour 1.
        cells[c * 2] = put[c][0];
        cells[c * 2 + 1] = put[c][1];
    }
    snapshot_write();
    std::string text = read_all(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25); // the text lines as ever
    Picture pic;
    std::string error;
    ASSERT_TRUE(png_read(path + "-001.png", &pic, &error)) << error;
    // 80 columns of 8 pixels and 25 rows of 16 make 640 by 400.
    ASSERT_EQ(pic.width_px, 640);
    ASSERT_EQ(pic.height_px, 400);
    // Packs a pixel as 0xRRGGBB so that it can be compared with one literal.
    auto at = [&](int x, int y) {
        Rgb p = pic.pixels[size_t(y) * 640 + size_t(x)];
        return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(at(x, y), 0xFFFF55u) << x << "," << y;
            EXPECT_EQ(at(8 + x, y), 0xAA0000u) << x << "," << y;
            EXPECT_EQ(at(16 + x, y), 0xFF5555u) << x << "," << y;
        }
    // The shape of the letter is not checked, only that its cell holds exactly the two colours of
    // attribute 0x0F and no blended ones.
    std::set<uint32_t> in_a;
    for (int y = 0; y < 16; ++y)
        for (int x = 24; x < 32; ++x)
            in_a.insert(at(x, y));
    EXPECT_EQ(in_a, (std::set<uint32_t>{0x000000u, 0xFFFFFFu}));
    EXPECT_EQ(at(639, 399), 0x000000u);
    snapshot_write(); // numbered on
    EXPECT_TRUE(png_read(path + "-002.png", &pic, &error)) << error;
    for (const char* suffix : {"", "-001.png", "-002.png"})
        std::remove((path + suffix).c_str());
}

TEST_F(KeyscriptTest, UsedUpScriptEndsTheRunWith124) {
    std::string path = temp_path("txt");
    EXPECT_EXIT(
        {
            keyscript_set_screen_file(path.c_str());
            keyscript_load("q", nullptr);
            (void)read_key();
            put_text("waiting");
            for (;;)
                (void)read_key();
        },
        ::testing::ExitedWithCode(124), "");
    // The last screen must be saved before the run ends, without a <snap> in the script. The 'q'
    // is not on it, as reading a key does not echo it.
    std::string snap = read_all(path);
    EXPECT_EQ(snap.substr(0, 8), "waiting ");
    EXPECT_EQ(std::count(snap.begin(), snap.end(), '\n'), 25); // the final snapshot, once
    std::remove(path.c_str());
}

// An empty script loads and is used up from the start. A program that only polls has to be stopped
// as well, or it would loop for ever.
TEST_F(KeyscriptTest, PollingLoopAlsoEndsWith124) {
    EXPECT_EXIT(
        {
            keyscript_load("", nullptr);
            for (;;)
                (void)key_pressed();
        },
        ::testing::ExitedWithCode(124), "");
}

// The first read gets 'a'; the second meets the Break and must not return, or the child would
// leave with 3. The final snapshot shows the ^C at the top left.
TEST_F(KeyscriptTest, BreakAtReadKeyEndsWith255AndWritesCaretC) {
    std::string path = temp_path("txt");
    EXPECT_EXIT(
        {
            keyscript_set_screen_file(path.c_str());
            keyscript_load("a<Break>b", nullptr);
            (void)read_key();
            (void)read_key();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(read_all(path).substr(0, 3), "^C ");
    std::remove(path.c_str());
}

namespace {
// Key words in the type-ahead buffer, without looking at the keyboard (no idle point).
int buffered_keys() {
    // The pointers are byte offsets, two per word. The difference holds only while the tail has
    // not wrapped round below the head, which the few keys typed in these tests never bring about.
    return (bda_read16(bda_kb_tail) - bda_read16(bda_kb_head)) / 2;
}
} // namespace

TEST_F(KeyscriptTest, KeysAfterAWaitAreTypedAtTheirTimeWhileTheProgramWaits) {
    uint64_t t0 = now_us();
    ASSERT_TRUE(keyscript_load("<wait 1000>a<wait 500>b<wait 100>c", nullptr));
    delay_ms(999);
    EXPECT_EQ(buffered_keys(), 0);
    delay_ms(2); // the program never looks: the key goes in at 1000 all the same
    EXPECT_EQ(buffered_keys(), 1);
    // The clock is now at 999 + 2 + 1000 = 2001 ms, and the unread 'a' has kept b out since 1500.
    delay_ms(1000); // b is due at 1500 but waits for the buffer to be empty
    EXPECT_EQ(buffered_keys(), 1);
    EXPECT_EQ(read_key(), 'a');
    EXPECT_TRUE(key_pressed()); // the next look at an empty buffer types b
    uint64_t b_typed = now_us();
    EXPECT_EQ(b_typed - t0, 2'001'000u);
    EXPECT_EQ(read_key(), 'b');
    EXPECT_EQ(read_key(), 'c'); // 100 ms after b went in
    // The wait for c runs from the moment b was really typed, at 2001 ms, and not from the 1500 at
    // which it was due.
    EXPECT_EQ(now_us() - b_typed, 100'000u);
}

TEST_F(KeyscriptTest, WaitCountsFromTheKeyNotFromTheNextLook) {
    ASSERT_TRUE(keyscript_load("a<wait 1000>b", nullptr));
    EXPECT_EQ(read_key(), 'a');
    uint64_t a_read = now_us();
    delay_ms(3000); // busy: no look at the keyboard for three seconds
    EXPECT_EQ(buffered_keys(), 1);
    EXPECT_EQ(read_key(), 'b');
    // The wait ran out during the delay, so reading b adds no time: 3 seconds in all, not 4.
    EXPECT_EQ(now_us() - a_read, 3'000'000u);
}

TEST_F(KeyscriptTest, SnapshotsAtTheirTimeWhileTheProgramNeverLooks) {
    std::string path = temp_path("txt");
    keyscript_set_screen_file(path.c_str());
    std::string script;
    for (int i = 0; i < 5; ++i)
        script += "<wait 100><snap>";
    uint64_t t0 = now_us();
    // The script is used up at 500 ms while the loop runs on to 600. That does not end the run,
    // because the program never asks for a key.
    ASSERT_TRUE(keyscript_load(script, nullptr));
    // The program draws the time in ms, then waits 30 ms or one tick, never looking for a key.
    for (int i = 0; now_us() - t0 < 600'000; ++i) {
        clear_window();
        put_text(std::to_string((now_us() - t0) / 1000));
        if (i % 2) {
            delay_ms(30);
        } else {
            // Waits for the next BIOS tick, about 55 ms at most, by reading the counter alone; the
            // snapshots must come on time during such a loop too.
            uint32_t start = bios_ticks();
            while (bios_ticks() == start) {
            }
        }
    }
    std::string snaps = read_all(path);
    ASSERT_EQ(std::count(snaps.begin(), snaps.end(), '\n'), 5 * 25);
    // A snapshot is 25 lines of 80 columns and a newline, 2025 bytes, so the third one starts at
    // byte 4050. Its first 8 characters hold the number drawn.
    for (int k = 1; k <= 5; ++k) {
        // Snapshot k was taken at k * 100 ms and shows the last time drawn by then.
        int drawn = std::stoi(snaps.substr(size_t(k - 1) * 25 * 81, 8));
        EXPECT_LE(drawn, k * 100) << "snapshot " << k;
        // The program redraws after at most one tick, so the number may lag by less than 55 ms:
        // snapshot 3 must show something from 246 to 300.
        EXPECT_GT(drawn, k * 100 - 55) << "snapshot " << k;
    }
    std::remove(path.c_str());
}
