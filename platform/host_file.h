// Files that host settings and programs name: the line log and trace, the exec log, snapshots,
// the speaker log, the printer, the phone book, key scripts, walkshow's pictures. One rule for
// all of them: a file is opened without ever waiting (a FIFO nobody has open at the other end
// would hold open() until someone came), its kind is checked, and it is either used or refused
// at once with a reason. Every descriptor is close-on-exec, so no shell or command the program
// starts inherits it.
//
// To write (append): a plain file (created when missing), a character device (/dev/null, a
// terminal, a printer port) and a FIFO that a reader holds open (a print filter, `cat fifo`)
// are used; a FIFO nobody reads, a folder, a block device are refused.
// To read: a plain file is read whole; a FIFO or character device is read while it delivers
// (a process substitution `<(...)`), and refused when nothing comes for a second (no writer, a
// terminal nobody types on) or it gives more than the limit; a folder is refused.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace pc {

// Opens path to append to. Returns the descriptor (blocking, close-on-exec), or -1 with the
// reason in *why ("a FIFO that nobody reads", "a folder", or the host's error text).
int host_file_append(const std::string& path, std::string* why);
// The same as a stdio stream (binary, appending), or null with the reason.
std::FILE* host_file_append_stream(const std::string& path, std::string* why);

// For a setting naming a file that is appended to now and then (snapshots, the speaker log),
// checked at start: a missing file must be one its folder lets us create, an existing plain
// file must be writable; a device or a FIFO with a reader is opened now and kept for the run in
// *kept (-1 otherwise), since opening it per use could wait, and each close would end a FIFO
// reader's input. False with the reason in *why.
bool host_file_check_append(const std::string& path, int* kept, std::string* why);
// Appends text to kept when it is open, else to path opened for the time. False with the
// reason in *why when the file could not take it all.
bool host_file_append_text(const std::string& path, int kept, std::string_view text,
                           std::string* why);

// A new file beside path, to write a whole file under and rename over path once it is complete
// (a reader never sees half a file, a failed write leaves what was there): created with a name
// of its own in path's folder (path.PID-N.tmp), never an existing file. Returns the descriptor
// (close-on-exec) with the name in *tmp, or -1 with the reason in *why.
int host_file_create_beside(const std::string& path, std::string* tmp, std::string* why);

// Reads up to limit bytes of path into *bytes. *full_size (when given) is the file's whole
// size, which for a plain file may be more than was read. False with the reason in *why.
bool host_file_read(const std::string& path, size_t limit, std::string* bytes, std::string* why,
                    uint64_t* full_size = nullptr);

} // namespace pc
