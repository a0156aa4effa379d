// DRAVIX.CFG: load and save of the code table, in a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "printcodes/codes.h"

using namespace dravix;

namespace fs = std::filesystem;

namespace {

class CodesFile : public ::testing::Test {
  protected:
    // Gives each test an empty directory of its own as the current one, because load_codes and
    // save_codes take no path. mkdtemp fills in the X characters in place, so the pattern has to
    // be a writable array.
    void SetUp() override {
        char pattern[] = "/tmp/dravix-codes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        old_dir = fs::current_path();
        fs::current_path(dir);
    }
    // Goes back to the old directory first, so the one being removed is no longer the current one.
    void TearDown() override {
        fs::current_path(old_dir);
        fs::remove_all(dir);
    }
    static void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::vector<uint8_t> read_bytes(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir, old_dir;
};

TEST_F(CodesFile, MissingFileGivesEmptyTableAndCreatesNothing) {
    const CodeTable table = load_codes();
    for (const auto& slot : table.slots)
        for (uint8_t code : slot)
            EXPECT_EQ(code, empty_code);
    EXPECT_FALSE(fs::exists("DRAVIX.CFG"));
}

TEST_F(CodesFile, SaveWritesFiftyBytesInSlotOrder) {
    CodeTable table = empty_table();
    table.slots[0] = {27, 15, 255, 255, 255};
    table.slots[9] = {0, 1, 2, 3, 254};
    ASSERT_TRUE(save_codes(table));
    // Slot s, position p is byte s * 5 + p: slot 9 starts at byte 45 and its last code, 254, is
    // byte 49. Bytes not set here stay 255, as in an empty slot.
    std::vector<uint8_t> expect(50, 255);
    expect[0] = 27;
    expect[1] = 15;
    for (int i = 0; i < 5; ++i)
        expect[size_t(45 + i)] = uint8_t(i < 4 ? i : 254);
    EXPECT_EQ(read_bytes("DRAVIX.CFG"), expect);
    EXPECT_FALSE(fs::exists("DRAVIX.$$$"));
    const CodeTable back = load_codes();
    EXPECT_EQ(back.slots, table.slots);
}

// Files of other lengths: whole records are read, the rest is empty.
TEST_F(CodesFile, ShortAndLongFiles) {
    struct Case {
        size_t length;
        int whole_slots;
    } cases[] = {{0, 0}, {4, 0}, {5, 1}, {7, 1}, {49, 9}, {50, 10}, {64, 10}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.length);
        for (size_t i = 0; i < c.length; ++i)
            bytes[i] = uint8_t(i % 200);
        write_bytes("DRAVIX.CFG", bytes);
        const CodeTable table = load_codes();
        for (int slot = 0; slot < slot_count; ++slot)
            for (int pos = 0; pos < codes_per_slot; ++pos) {
                // Only complete groups of five count: of 7 bytes the first five fill slot 0 and
                // the last two are dropped, leaving slot 1 empty; of 64 bytes the last 14 are
                // ignored.
                const uint8_t want =
                    slot < c.whole_slots ? uint8_t((slot * 5 + pos) % 200) : empty_code;
                EXPECT_EQ(table.slots[size_t(slot)][size_t(pos)], want)
                    << "length " << c.length << " slot " << slot << " position " << pos;
            }
    }
}

TEST_F(CodesFile, LowerCaseFileIsFoundAndReplaced) {
    write_bytes("dravix.cfg", std::vector<uint8_t>(50, 7));
    CodeTable table = load_codes();
    EXPECT_EQ(table.slots[3][4], 7);
    table.slots[3][4] = 9;
    ASSERT_TRUE(save_codes(table));
    // Where the file system ignores case, both names reach one file, which is accepted; two
    // separate files are not, since a later load could then pick the stale one.
    EXPECT_FALSE(fs::exists("DRAVIX.CFG") && fs::exists("dravix.cfg") &&
                 !fs::equivalent("DRAVIX.CFG", "dravix.cfg"));
    // Slot 3, position 4 is byte 3 * 5 + 4 = 19.
    EXPECT_EQ(read_bytes("dravix.cfg").at(19), 9);
}

// A save that cannot replace the file reports it and leaves the old contents alone.
TEST_F(CodesFile, FailedSaveKeepsOldFile) {
    // A directory in the way stops the write even for root, whom file permissions would not hold
    // back.
    fs::create_directory("DRAVIX.CFG"); // a name that cannot be written as a file
    EXPECT_FALSE(save_codes(empty_table()));
    EXPECT_TRUE(fs::is_directory("DRAVIX.CFG"));
    EXPECT_FALSE(fs::exists("DRAVIX.$$$"));
}

} // namespace
