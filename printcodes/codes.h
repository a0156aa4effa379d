// The printer code table of dravix and the file DRAVIX.CFG that keeps it between runs.
//
// Ten slots, A to J, of five code positions each. A position holds one byte to send (0 to 254)
// or 255 for "empty"; readers skip every empty position wherever it stands. On disk the table is
// 50 bytes with no header: ten records of five bytes, slot A first, byte 5 * slot + (position - 1).
#pragma once
#include <array>
#include <cstdint>

namespace dravix {

constexpr int slot_count = 10;
constexpr int codes_per_slot = 5;
constexpr uint8_t empty_code = 255;

struct CodeTable {
    std::array<std::array<uint8_t, codes_per_slot>, slot_count> slots;
};

// A table with every position empty.
CodeTable empty_table();

// Reads DRAVIX.CFG from the current directory. A missing or unreadable file gives an empty
// table (no file is created). A file shorter than 50 bytes gives the whole records it holds;
// the slots after them are empty. Bytes after the 50th are ignored.
CodeTable load_codes();

// Writes the whole table to DRAVIX.CFG, replacing the file. The new contents go to a scratch
// file beside it first and take the old file's place only when fully written, so a failed save
// leaves the previous file as it was (pc::file_replace_begin): a read-only DRAVIX.CFG is not
// written and keeps its mode; a DRAVIX.CFG that is a symbolic link stays one, and its target
// gets the table. Returns false when the table could not be saved; the table in memory is
// never changed.
bool save_codes(const CodeTable& table);

// The file's DOS name, resolved as DOS would in the current directory.
constexpr const char* codes_file_name = "DRAVIX.CFG";

} // namespace dravix
