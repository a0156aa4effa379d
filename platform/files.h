// The run time's typed files: files of fixed-size records, DOS result codes, and the fatal
// run-time error report.
//
// Names are resolved as DOS does, in the current directory: case-insensitively, so a name typed
// in capitals finds an existing lower-case file, and creating a file replaces that file instead
// of making a second one beside it. A new file takes the name as given.
//
// Only plain files and character devices (the DOS devices' counterparts) are opened; a FIFO, a
// socket or a folder gives 5 at once (a FIFO is never waited on).
//
// Every operation returns a DOS result code: 0 success, 2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 100 read error (fewer bytes than asked), 101 write
// error (disk full), 103 file not open. check() turns a non-zero code into the fatal report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace pc {

enum class FileMode { read_only, write_only, read_write };

struct RecordFile {
    int fd = -1;
    size_t record_size = 128;
    std::string host_path;    // the file open (for a replacement: its scratch file)
    std::string replace_path; // a replacement's file to be replaced; empty otherwise
};

// Opens an existing file (DOS "reset"): mode read_write is the run time's default.
int file_open(RecordFile& f, std::string_view name, size_t record_size,
              FileMode mode = FileMode::read_write);
// Creates or truncates (DOS "rewrite"), open for reading and writing.
int file_create(RecordFile& f, std::string_view name, size_t record_size);
// Reads count whole records; a short read is error 100 (what could be read is in buffer).
int file_read(RecordFile& f, void* buffer, size_t count = 1);
// Reads up to count records; *records_read tells how many whole ones came (DOS BlockRead with
// a result variable: never an error for a short file).
int file_read_some(RecordFile& f, void* buffer, size_t count, size_t* records_read);
int file_write(RecordFile& f, const void* buffer, size_t count = 1);
int file_size(RecordFile& f, long* records); // size in whole records
int file_eof(RecordFile& f, bool* at_end);
int file_seek(RecordFile& f, long record);
int file_close(RecordFile& f);

// Replacing a file whole, so that a failed save leaves the old contents as they were.
// file_replace_begin makes the checks of file_create (5 for a read-only file, a folder or
// anything else that is not a plain file) on the file name resolves to, following symbolic
// links (the link stays and its target is replaced), and opens a new scratch file beside that
// file; the records then go to it with file_write. file_replace_commit writes it to the disk
// and puts it in the file's place, with the old file's permission bits; any failure erases the
// scratch file, leaves the file untouched and returns its DOS code. file_replace_abandon
// erases the scratch file. Where no scratch file can be made (a folder without write
// permission holding a writable file), the file itself is rewritten in place, as by
// file_create, and commit just closes it.
int file_replace_begin(RecordFile& f, std::string_view name, size_t record_size);
int file_replace_commit(RecordFile& f);
void file_replace_abandon(RecordFile& f);
int file_erase(std::string_view name);

// The host path that a DOS name resolves to (an existing file in any case, or the name as given).
std::string resolve_dos_name(std::string_view name);

// The file to open for one of the sample files the suite installs (OPEN.PIC, qs.cpr, ...):
// name itself when the current folder has it (in any case), else the installed copy, looked
// for in ../share/pcsuite beside the program and then in the folder make install used
// ($PREFIX/share/pcsuite); name itself when neither has it (so the error names it).
std::string sample_file(std::string_view name);

// The path of a file or folder the suite installs beside its sample files, relative to them
// ("terminfo/p/pcsuite-ansi"): looked for in ../share/pcsuite beside the program, in ../share
// beside it (the build tree) and in the folder make install used; "" when none has it.
std::string installed_path(std::string_view relative);

// The fatal report: "Runtime error NNN at XXXX:XXXX." on the screen (and standard error when
// the host terminal is in use), then the program ends through the exit chain with code NNN.
// The address is a stable value derived from the caller's code position.
[[noreturn]] void run_error(int code, std::source_location where = std::source_location::current());
// run_error when code is not 0.
inline void check(int code, std::source_location where = std::source_location::current()) {
    if (code != 0) run_error(code, where);
}

} // namespace pc
