// OSTREL.CFG record layout, loading and saving.
#include "terminal/config.h"

#include <algorithm>

#include "platform/files.h"

namespace ostrel {

namespace {

// Packs the terminal's settings into one fixed 79-byte record, unpacks them again, and moves that
// record to and from disk. Encoding and decoding use the same hard-coded offsets, so a field moved
// in one must move in the other. Two text helpers derive the setup screen's speed text and the
// modem's bytes without touching the stored form.
void put_u16(ConfigRecord& r, size_t at, uint16_t v) {
    r[at] = uint8_t(v & 0xFF);
    r[at + 1] = uint8_t(v >> 8);
}

// The low byte comes first: 1200 is 0x04B0, stored as B0 04 and rebuilt as 0xB0 | 0x04 << 8.
uint16_t get_u16(const ConfigRecord& r, size_t at) {
    return uint16_t(r[at] | r[at + 1] << 8);
}

} // namespace

ConfigRecord encode_config(const TerminalConfig& config) {
    // Starting from all zeros is what fills the bytes after a short string.
    ConfigRecord r{};
    put_u16(r, 0, config.port);
    put_u16(r, 2, config.speed);
    put_u16(r, 4, config.data_bits);
    r[6] = config.stop_bits;
    r[7] = uint8_t(config.parity);
    size_t length = std::min(config.init_string.size(), config_init_capacity);
    r[8] = uint8_t(length);
    std::copy_n(config.init_string.begin(), length, r.begin() + 9);
    return r;
}

TerminalConfig decode_config(const ConfigRecord& r) {
    TerminalConfig c;
    c.port = get_u16(r, 0);
    c.speed = get_u16(r, 2);
    c.data_bits = get_u16(r, 4);
    c.stop_bits = r[6];
    c.parity = char(r[7]);
    // Offset 9 plus 70 is 79, the record's end, so a larger length byte must not reach assign.
    size_t length = std::min<size_t>(r[8], config_init_capacity);
    c.init_string.assign(reinterpret_cast<const char*>(r.data() + 9), length);
    return c;
}

TerminalConfig load_config() {
    // Opened for reading only: loading must not depend on write access (a read-only file still
    // shows its settings; saving it is what fails).
    pc::RecordFile f;
    if (pc::file_open(f, config_file_name, config_record_size, pc::FileMode::read_only) != 0)
        return TerminalConfig{};
    ConfigRecord record{};
    int read_result = pc::file_read(f, record.data(), 1);
    // The file is closed first because run_error ends the program.
    if (read_result != 0) {
        pc::file_close(f);
        pc::run_error(read_result);
    }
    pc::check(pc::file_close(f));
    return decode_config(record);
}

void save_config(const TerminalConfig& config) {
    // Written beside the file and renamed over it, so the old settings survive a failed save.
    pc::RecordFile f;
    pc::check(pc::file_replace_begin(f, config_file_name, config_record_size));
    ConfigRecord record = encode_config(config);
    int write_result = pc::file_write(f, record.data(), 1);
    if (write_result != 0) {
        pc::file_replace_abandon(f);
        pc::run_error(write_result);
    }
    pc::check(pc::file_replace_commit(f));
}

// The padding lets a new speed cover the old one on screen: "300" over "1200" would otherwise read
// "3000".
std::string speed_text(uint16_t speed) {
    switch (speed) {
    case 300:
        return "300 ";
    case 1200:
        return "1200";
    case 2400:
        return "2400";
    case 9600:
        return "9600";
    default:
        break;
    }
    std::string text = std::to_string(speed);
    if (text.size() < 4) text.append(4 - text.size(), ' ');
    return text;
}

std::string modem_init_bytes(std::string_view init_string) {
    std::string bytes(init_string);
    std::replace(bytes.begin(), bytes.end(), 'm', '\r');
    return bytes;
}

} // namespace ostrel
