// The record files: a settings file of any contents and length, read through the run time's
// typed files, gives whole records or a DOS code; the settings records decode to settings that
// encode and decode again to the same.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "printcodes/codes.h"
#include "terminal/config.h"

namespace {

// A scratch folder of this process, made the current directory once (the corpus paths given
// to the fuzzer must be absolute) and removed at the end.
void enter_scratch_folder() {
    static bool done = false;
    if (done) return;
    done = true;
    // In memory where the host has it: the target writes a file for every input.
    char shm[] = "/dev/shm/fuzz-records-XXXXXX", tmp[] = "/tmp/fuzz-records-XXXXXX";
    char* dir = access("/dev/shm", W_OK) == 0 ? shm : tmp;
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    static std::string made = dir;
    std::atexit([] {
        ::unlink((made + "/DRAVIX.CFG").c_str());
        ::rmdir(made.c_str());
    });
}

void write_whole(const char* name, const uint8_t* data, size_t size) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size) || ::close(fd) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_scratch_folder();
    write_whole("DRAVIX.CFG", data, size);
    dravix::CodeTable table = dravix::load_codes();
    for (size_t slot = 0; slot < table.slots.size(); ++slot)
        for (size_t pos = 0; pos < table.slots[slot].size(); ++pos) {
            size_t at = slot * dravix::codes_per_slot + pos;
            uint8_t want = at < size / dravix::codes_per_slot * dravix::codes_per_slot
                               ? data[at]
                               : dravix::empty_code;
            if (table.slots[slot][pos] != want) std::abort();
        }

    ostrel::ConfigRecord record{};
    for (size_t i = 0; i < record.size() && i < size; ++i)
        record[i] = data[i];
    ostrel::TerminalConfig config = ostrel::decode_config(record);
    ostrel::TerminalConfig again = ostrel::decode_config(ostrel::encode_config(config));
    if (again.port != config.port || again.speed != config.speed ||
        again.init_string != config.init_string || again.parity != config.parity)
        std::abort();

    // The same bytes as a file of records of a size taken from the input.
    size_t record_size = size > 0 ? 1 + data[0] % 130 : 1;
    pc::RecordFile f;
    if (pc::file_open(f, "dravix.cfg", record_size, pc::FileMode::read_only) != 0) std::abort();
    long records = 0;
    if (pc::file_size(f, &records) != 0 || size_t(records) != size / record_size) std::abort();
    std::string buffer(record_size * 4, '\0');
    size_t got = 0;
    for (long r = 0; r <= records; ++r) {
        if (pc::file_seek(f, r) != 0) std::abort();
        int code = pc::file_read_some(f, buffer.data(), 4, &got);
        if (code != 0 || got > 4 || (r < records && got == 0)) std::abort();
    }
    pc::file_close(f);
    return 0;
}
