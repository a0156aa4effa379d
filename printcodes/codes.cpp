// DRAVIX.CFG: load and save of the code table (see codes.h).
#include "printcodes/codes.h"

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

bool save_codes(const CodeTable& table) {
    pc::RecordFile file;
    if (pc::file_replace_begin(file, codes_file_name, codes_per_slot) != 0) return false;
    for (const auto& slot : table.slots) {
        if (pc::file_write(file, slot.data()) != 0) {
            pc::file_replace_abandon(file);
            return false;
        }
    }
    return pc::file_replace_commit(file) == 0;
}

} // namespace dravix
