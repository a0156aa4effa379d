// DRAVIX.CFG: load and save of the code table (see codes.h).
#include "printcodes/codes.h"

#include <cstdio>
#include <string>

#include "platform/files.h"

namespace dravix {

CodeTable empty_table() {
    CodeTable table;
    for (auto& slot : table.slots)
        slot.fill(empty_code);
    return table;
}

CodeTable load_codes() {
    CodeTable table = empty_table();
    pc::RecordFile file;
    if (pc::file_open(file, codes_file_name, codes_per_slot, pc::FileMode::read_only) != 0)
        return table;
    uint8_t bytes[slot_count * codes_per_slot];
    size_t records = 0;
    // A short file or a read error keeps the whole records that did arrive.
    pc::file_read_some(file, bytes, slot_count, &records);
    for (size_t slot = 0; slot < records && slot < size_t(slot_count); ++slot)
        for (int pos = 0; pos < codes_per_slot; ++pos)
            table.slots[slot][pos] = bytes[slot * codes_per_slot + pos];
    pc::file_close(file);
    return table;
}

namespace {

// Writes the ten records to an open file and closes it; true when every step succeeded.
bool write_table(pc::RecordFile& file, const CodeTable& table) {
    bool ok = true;
    for (const auto& slot : table.slots)
        if (ok && pc::file_write(file, slot.data()) != 0) ok = false;
    if (pc::file_close(file) != 0) ok = false;
    return ok;
}

} // namespace

bool save_codes(const CodeTable& table) {
    pc::RecordFile file;
    if (pc::file_create(file, codes_scratch_name, codes_per_slot) == 0) {
        const std::string scratch = file.host_path;
        if (write_table(file, table) &&
            std::rename(scratch.c_str(), pc::resolve_dos_name(codes_file_name).c_str()) == 0)
            return true;
        std::remove(scratch.c_str());
        return false;
    }
    // No scratch file can be made here (for example a folder without write permission in
    // which DRAVIX.CFG itself is writable): rewrite the file in place.
    if (pc::file_create(file, codes_file_name, codes_per_slot) != 0) return false;
    return write_table(file, table);
}

} // namespace dravix
