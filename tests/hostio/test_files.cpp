// Record files: DOS result codes, DOS name resolution, the run-time error report.
#include "platform/files.h"
#include "tests/hostio/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using pc::FileMode;
using pc::RecordFile;

// Checks the record-file calls against real files, comparing each DOS result code with the
// expected one. Host files are made under relative names, which land in the directory dir stands
// for, and are then used through a RecordFile. Opening or creating sets the record size, in which
// reads, writes and seeks count, and closing ends the use. A replacement goes through begin,
// write, then commit or abandon. The directory listing shows whether a file was lost, renamed or
// left behind.
class Files : public ::testing::Test {
  protected:
    hostio_test::TempDir dir;

    // Names keep the host's spelling, so a change of case shows up. The set makes comparisons
    // independent of the order readdir returns.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        DIR* d = opendir(".");
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
        return names;
    }
};

// One row of OpenCodes: what labels a failure message, and code is the expected result, 0 for
// success.
struct OpenCase {
    const char* what;
    const char* name;
    FileMode mode;
    int code;
};

TEST_F(Files, OpenCodes) {
    hostio_test::write_file("plain.dat", std::string(32, 'x'));
    hostio_test::write_file("locked.dat", "abc");
    chmod("locked.dat", 0444);
    mkdir("folder", 0755);
    // A plain open of a FIFO for reading waits for a writer, so without the refusal this test
    // would hang.
    mkfifo("pipe", 0644);
    const OpenCase cases[] = {
        {"missing file", "nothere.dat", FileMode::read_write, 2},
        {"missing folder", "nofolder/x.dat", FileMode::read_write, 3},
        {"existing, read-write", "plain.dat", FileMode::read_write, 0},
        {"existing, read-only", "plain.dat", FileMode::read_only, 0},
        {"existing, write-only", "plain.dat", FileMode::write_only, 0},
        {"read-only file, read-write", "locked.dat", FileMode::read_write, 5},
        {"read-only file, write-only", "locked.dat", FileMode::write_only, 5},
        {"read-only file, read-only", "locked.dat", FileMode::read_only, 0},
        {"a folder", "folder", FileMode::read_only, 5},
        {"a FIFO is refused, not waited on", "pipe", FileMode::read_only, 5},
        {"a FIFO, read-write", "PIPE", FileMode::read_write, 5},
        {"a character device", "/dev/null", FileMode::read_only, 0},
        {"capitals find lower case", "PLAIN.DAT", FileMode::read_write, 0},
        {"empty name", "", FileMode::read_only, 2},
    };
    for (const OpenCase& c : cases) {
        RecordFile f;
        EXPECT_EQ(pc::file_open(f, c.name, 1, c.mode), c.code) << c.what;
        // fd is non-negative exactly when the open succeeded; a failed open must not leave a
        // descriptor behind.
        EXPECT_EQ(f.fd >= 0, c.code == 0) << c.what;
        if (f.fd >= 0) {
            EXPECT_EQ(pc::file_close(f), 0);
        }
    }
}

TEST_F(Files, CreateCodes) {
    hostio_test::write_file("locked.dat", "abc");
    chmod("locked.dat", 0444);
    mkdir("folder", 0755);
    mkfifo("pipe", 0644);
    // An empty name gives 3 here, while opening one gives 2.
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"new.dat", 0},    {"nofolder/new.dat", 3}, {"locked.dat", 5},
                 {"LOCKED.DAT", 5}, {"folder", 5},           {"", 3},
                 {"pipe", 5}};
    for (const Case& c : cases) {
        RecordFile f;
        EXPECT_EQ(pc::file_create(f, c.name, 1), c.code) << c.name;
        // The result is ignored, since the refused cases have nothing open to close.
        pc::file_close(f);
    }
    // A refused create must not have truncated the file.
    EXPECT_EQ(hostio_test::read_file("locked.dat"), "abc");
}

TEST_F(Files, ReadWholeRecordsAndShortReads) {
    // Each byte holds its offset modulo 256, so the first byte of a buffer tells where the read
    // began: record 1 starts with 128, and the tail at offset 256 with 0.
    std::string data;
    for (int i = 0; i < 300; ++i)
        data.push_back(char(i));
    hostio_test::write_file("blocks.bin", data);
    RecordFile f;
    ASSERT_EQ(pc::file_open(f, "blocks.bin", 128), 0);
    long records = -1;
    ASSERT_EQ(pc::file_size(f, &records), 0);
    // Only whole records count: 300 / 128 = 2, with 44 bytes over.
    EXPECT_EQ(records, 2);
    uint8_t buf[128];
    ASSERT_EQ(pc::file_read(f, buf), 0);
    EXPECT_EQ(buf[5], 5);
    ASSERT_EQ(pc::file_read(f, buf), 0);
    EXPECT_EQ(buf[0], 128);
    // Preset to the opposite of the expected answer, so a call that leaves it untouched fails the
    // test.
    bool at_end = true;
    ASSERT_EQ(pc::file_eof(f, &at_end), 0);
    EXPECT_FALSE(at_end); // 44 bytes are left, less than a record
    // A partial record is an error for file_read, yet its 44 bytes are delivered and the position
    // moves to the end, as the next checks show.
    EXPECT_EQ(pc::file_read(f, buf), 100);
    EXPECT_EQ(buf[0], uint8_t(256 % 256)); // what could be read is there
    ASSERT_EQ(pc::file_eof(f, &at_end), 0);
    EXPECT_TRUE(at_end);
    EXPECT_EQ(pc::file_read(f, buf), 100);

    // Seeks count records from zero, so 1 means byte 128.
    ASSERT_EQ(pc::file_seek(f, 1), 0);
    ASSERT_EQ(pc::file_read(f, buf), 0);
    EXPECT_EQ(buf[0], 128);

    ASSERT_EQ(pc::file_seek(f, 0), 0);
    uint8_t three[3 * 128];
    size_t got = 9;
    // Unlike file_read, file_read_some reports a shortfall through got and still returns 0. Of the
    // three records asked for two are whole, and the 44 bytes left over are not counted.
    EXPECT_EQ(pc::file_read_some(f, three, 3, &got), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(pc::file_close(f), 0);

    hostio_test::write_file("empty.pic", "");
    ASSERT_EQ(pc::file_open(f, "EMPTY.PIC", 16384), 0);
    std::vector<uint8_t> pic(16384);
    // An empty file opens normally; only the read fails.
    EXPECT_EQ(pc::file_read(f, pic.data()), 100);
    pc::file_close(f);
}

TEST_F(Files, WriteThenReadBack) {
    RecordFile f;
    ASSERT_EQ(pc::file_create(f, "CODES.CFG", 5), 0);
    const uint8_t slot[5] = {2, 255, 255, 255, 255};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(pc::file_write(f, slot), 0);
    long records = 0;
    ASSERT_EQ(pc::file_size(f, &records), 0);
    EXPECT_EQ(records, 10);
    ASSERT_EQ(pc::file_close(f), 0);
    EXPECT_EQ(listing(), std::set<std::string>{"CODES.CFG"}); // a new file takes the name as given
    std::string back = hostio_test::read_file("CODES.CFG");
    // Ten records of 5 bytes, with nothing added between them; byte 49 is the last byte of the
    // tenth.
    ASSERT_EQ(back.size(), 50u);
    EXPECT_EQ(uint8_t(back[0]), 2);
    EXPECT_EQ(uint8_t(back[49]), 255);
}

TEST_F(Files, CreateInCapitalsReplacesLowerCaseFile) {
    hostio_test::write_file("ostrel.cfg", std::string(200, 'o'));
    RecordFile f;
    ASSERT_EQ(pc::file_create(f, "OSTREL.CFG", 79), 0);
    // host_path holds the spelling found on the host, not the one asked for.
    EXPECT_EQ(f.host_path, "ostrel.cfg");
    uint8_t rec[79] = {7};
    ASSERT_EQ(pc::file_write(f, rec), 0);
    ASSERT_EQ(pc::file_close(f), 0);
    EXPECT_EQ(listing(), std::set<std::string>{"ostrel.cfg"});
    // 79 rather than 200 bytes: creating over an existing file discards its old contents.
    EXPECT_EQ(hostio_test::read_file("ostrel.cfg").size(), 79u);
}

TEST_F(Files, ResolveExactNameFirstAndFolders) {
    mkdir("Data", 0755);
    hostio_test::write_file("Data/Pic.Bin", "1");
    hostio_test::write_file("same.txt", "lower");
    hostio_test::write_file("SAME.TXT", "upper");
    // Folders are matched without regard to case as well as the file name, one part of the path at
    // a time.
    EXPECT_EQ(pc::resolve_dos_name("DATA/PIC.BIN"), "Data/Pic.Bin");
    // With two names differing only in case, an exact match wins.
    EXPECT_EQ(pc::resolve_dos_name("SAME.TXT"), "SAME.TXT");
    EXPECT_EQ(pc::resolve_dos_name("same.txt"), "same.txt");
    // No exact match here, and "S" (0x53) sorts before "s" (0x73).
    EXPECT_EQ(pc::resolve_dos_name("Same.Txt"), "SAME.TXT"); // first in byte order
    // A name that matches nothing comes back unchanged, which is how a new file gets the spelling
    // given.
    EXPECT_EQ(pc::resolve_dos_name("NEW.TXT"), "NEW.TXT");
    std::string abs = dir.path() + "/DATA/pic.bin";
    EXPECT_EQ(pc::resolve_dos_name(abs), dir.path() + "/Data/Pic.Bin");
}

TEST_F(Files, AccessModesAndClosedFiles) {
    hostio_test::write_file("a.dat", "0123456789");
    RecordFile f;
    uint8_t b[1] = {'z'};
    ASSERT_EQ(pc::file_open(f, "a.dat", 1, FileMode::read_only), 0);
    // Using a file against its mode gives 5, the same code as opening a read-only file for
    // writing.
    EXPECT_EQ(pc::file_write(f, b), 5);
    pc::file_close(f);
    ASSERT_EQ(pc::file_open(f, "a.dat", 1, FileMode::write_only), 0);
    EXPECT_EQ(pc::file_read(f, b), 5);
    pc::file_close(f);
    // Also shows that opening for writing only does not truncate.
    EXPECT_EQ(hostio_test::read_file("a.dat"), "0123456789");

    // A RecordFile that was never opened counts as closed, and each of these calls answers 103.
    RecordFile closed;
    long n;
    bool e;
    EXPECT_EQ(pc::file_read(closed, b), 103);
    EXPECT_EQ(pc::file_write(closed, b), 103);
    EXPECT_EQ(pc::file_size(closed, &n), 103);
    EXPECT_EQ(pc::file_eof(closed, &e), 103);
    EXPECT_EQ(pc::file_seek(closed, 0), 103);
    EXPECT_EQ(pc::file_close(closed), 103);
}

TEST_F(Files, DiskFullIsWriteError) {
    RecordFile f;
    // On Linux this device accepts an open but fails each write with "no space left", so the error
    // comes from the write itself.
    ASSERT_EQ(pc::file_open(f, "/dev/full", 128, FileMode::write_only), 0);
    uint8_t block[128] = {};
    EXPECT_EQ(pc::file_write(f, block), 101);
    pc::file_close(f);
}

TEST_F(Files, Erase) {
    hostio_test::write_file("gone.dat", "x");
    hostio_test::write_file("kept.dat", "x");
    chmod("kept.dat", 0444);
    EXPECT_EQ(pc::file_erase("GONE.DAT"), 0);
    // The same file again, now gone, hence 2.
    EXPECT_EQ(pc::file_erase("gone.dat"), 2);
    // The host would allow this, since removing a file needs write permission on its folder, not
    // on the file. The 5 must come from looking at the file's own mode.
    EXPECT_EQ(pc::file_erase("kept.dat"), 5);
    EXPECT_EQ(pc::file_erase("nofolder/x"), 3);
    EXPECT_EQ(listing(), std::set<std::string>{"kept.dat"});
}

} // namespace

namespace {

struct stat status_of(const char* path) {
    // lstat does not follow links, so a link is reported as a link. If it fails, the zeroed mode
    // matches no file kind.
    struct stat st {};
    lstat(path, &st);
    return st;
}

} // namespace

// A replacement takes the file's place only when written whole; whatever fails leaves the old
// file, its kind and its mode as they were, and no scratch file behind.
TEST_F(Files, ReplaceKeepsTheOldFileUnlessWrittenWhole) {
    mkdir("real", 0755);
    // name and check differ where the DOS name resolves to another spelling or leads through a
    // link. For a link the outcome must appear in its target, even one that does not exist yet.
    struct Case {
        const char* what;
        const char* name;  // the DOS name saved
        const char* check; // the host file that must hold the outcome
        int begin_code;    // file_replace_begin
        bool write_fails;  // the records do not fit (file size limit)
        int commit_code;   // file_replace_commit
        const char* after; // contents of check afterwards
        mode_t mode;       // its permission bits afterwards
    } cases[] = {
        {"a plain file, mode kept", "SAVE.CFG", "save.cfg", 0, false, 0, "new-record", 0640},
        {"a new file", "NEW.CFG", "NEW.CFG", 0, false, 0, "new-record", 0644},
        {"read-only: refused", "locked.cfg", "locked.cfg", 5, false, 0, "old", 0444},
        {"a link: its target", "link.cfg", "real/target.cfg", 0, false, 0, "new-record", 0600},
        {"a dangling link", "dangling.cfg", "real/later.cfg", 0, false, 0, "new-record", 0644},
        {"a FIFO: refused", "pipe.cfg", "pipe.cfg", 5, false, 0, "", 0644},
        {"a full disk", "full.cfg", "full.cfg", 0, true, 0, "old settings, longer", 0644},
    };
    // Fixes the mode of newly made files at 0666 & ~022 = 0644, which several rows expect. It must
    // come before the files are made.
    umask(022);
    hostio_test::write_file("save.cfg", "old");
    chmod("save.cfg", 0640);
    hostio_test::write_file("locked.cfg", "old");
    chmod("locked.cfg", 0444);
    hostio_test::write_file("real/target.cfg", "old");
    chmod("real/target.cfg", 0600);
    symlink("real/target.cfg", "link.cfg");
    symlink("real/later.cfg", "dangling.cfg");
    mkfifo("pipe.cfg", 0644);
    hostio_test::write_file("full.cfg", "old settings, longer");
    for (const Case& c : cases) {
        // Taken anew for each case, because earlier cases may have added files.
        std::set<std::string> before = listing();
        RecordFile f;
        ASSERT_EQ(pc::file_replace_begin(f, c.name, 10), c.begin_code) << c.what;
        if (c.begin_code == 0) {
            struct rlimit old_limit {};
            if (c.write_fails) {
                // A file may not grow past 4 bytes: writes fail as on a full disk.
                std::signal(SIGXFSZ, SIG_IGN);
                getrlimit(RLIMIT_FSIZE, &old_limit);
                struct rlimit small = old_limit;
                // Only the soft limit is lowered, so the process may raise it again. The 10-byte
                // record does not fit into 4 bytes.
                small.rlim_cur = 4;
                setrlimit(RLIMIT_FSIZE, &small);
            }
            int written = pc::file_write(f, "new-record");
            if (c.write_fails) {
                // Lifted before anything is checked, as the limit holds for every file the process
                // writes, the test log included.
                setrlimit(RLIMIT_FSIZE, &old_limit);
                EXPECT_EQ(written, 101) << c.what;
                pc::file_replace_abandon(f);
            } else {
                EXPECT_EQ(written, 0) << c.what;
                EXPECT_EQ(pc::file_replace_commit(f), c.commit_code) << c.what;
            }
        }
        // Holds after a refused begin, a commit and an abandon alike.
        EXPECT_EQ(f.fd, -1) << c.what;
        // Reading a FIFO without a writer would block.
        if (!S_ISFIFO(status_of(c.check).st_mode)) {
            EXPECT_EQ(hostio_test::read_file(c.check), c.after) << c.what;
        }
        // The mask drops the file-type bits and keeps the permissions.
        EXPECT_EQ(status_of(c.check).st_mode & 07777, c.mode) << c.what;
        if (std::string(c.name) == "NEW.CFG") before.insert("NEW.CFG");
        EXPECT_EQ(listing(), before) << c.what << ": a scratch file left behind or a file lost";
    }
    // Renaming a new file over the link itself would have turned it into a plain file.
    EXPECT_TRUE(S_ISLNK(status_of("link.cfg").st_mode));
    EXPECT_TRUE(S_ISLNK(status_of("dangling.cfg").st_mode));
    EXPECT_TRUE(S_ISFIFO(status_of("pipe.cfg").st_mode));
    // listing() sees only the top folder, so real, where the links point, is checked separately
    // for leftover scratch files.
    std::set<std::string> in_real;
    for (auto& e : std::filesystem::directory_iterator("real"))
        in_real.insert(e.path().filename().string());
    EXPECT_EQ(in_real, (std::set<std::string>{"later.cfg", "target.cfg"}));
}
