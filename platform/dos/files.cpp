// Record files with DOS result codes, DOS-style name resolution, and the fatal run-time error.
//
// A DOS file marked read-only is, on the host, a file with no write permission bit at all: it
// gives access denied (5) to an open for writing, to create and to erase, also when the process
// runs as root (which the host kernel would let through).
#include "platform/files.h"

#include "platform/console.h"
#include "platform/core/host_notice.h"
#include "platform/exit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc {
namespace {

constexpr int dos_ok = 0;
constexpr int dos_not_found = 2;
constexpr int dos_path_not_found = 3;
constexpr int dos_too_many_open = 4;
constexpr int dos_access_denied = 5;
constexpr int dos_read_error = 100;
constexpr int dos_write_error = 101;
constexpr int dos_not_open = 103;

// The last operation that failed: the file and the host's reason, told after the fatal report.
struct Failure {
    int code = 0;
    std::string file, reason;
} last_failure;

// Records why an operation on file failed and returns its DOS code.
int failed(int code, const std::string& file, const std::string& reason) {
    last_failure = {code, file, reason};
    return code;
}
int failed(int code, const std::string& file, int err) {
    return failed(code, file, std::strerror(err));
}

size_t record_bytes(const RecordFile& f) {
    return f.record_size == 0 ? 1 : f.record_size;
}

// DOS code for a failed open/create/erase; missing_dir tells 3 from 2.
int open_error(int err, bool missing_dir) {
    switch (err) {
    case ENOENT:
        return missing_dir ? dos_path_not_found : dos_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
        return dos_path_not_found;
    case EMFILE:
    case ENFILE:
        return dos_too_many_open;
    default:
        return dos_access_denied; // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, ...
    }
}

bool is_read_only(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// Plain files and character devices are files to DOS; a folder, FIFO or socket is not (and a
// FIFO would hang an open until a writer came).
bool is_file_kind(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
}

// Opens path (never waiting on a FIFO that appeared after the check) and makes sure it is a
// file; returns the descriptor or -1 with errno set (EISDIR when it is not a file).
// Why a file of this kind is not opened.
std::string kind_reason(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a file (a pipe or a socket)";
}

int open_file_kind(const std::string& path, int flags, mode_t mode = 0) {
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !is_file_kind(st)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The file a path names once symbolic links are followed (a dangling link names its missing
// target); the path itself when it is no link or the links loop.
std::string follow_links(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size()) return path;
        std::string next(target.data(), size_t(n));
        size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return path;
}

// Finds the entry of dir whose name equals name ignoring ASCII case; the exact name wins, then
// the first match in byte order, so the choice does not depend on directory order.
std::string match_in_dir(const std::string& dir, const std::string& name) {
    std::string probe = dir.empty() ? name : dir + "/" + name;
    struct stat st;
    if (::lstat(probe.c_str(), &st) == 0) return name;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return name;
    std::string best;
    while (struct dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0 && (best.empty() || best > e->d_name))
            best = e->d_name;
    }
    ::closedir(d);
    return best.empty() ? name : best;
}

// Was the directory part of path missing (for 3 against 2)?
bool parent_missing(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    struct stat st;
    return ::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

void forget(RecordFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.host_path.clear();
    f.replace_path.clear();
}

// Transfers all bytes or stops at end of file / an error; returns bytes moved, err set on error.
size_t read_fully(int fd, uint8_t* to, size_t want, int* err) {
    size_t done = 0;
    *err = 0;
    while (done < want) {
        ssize_t n = ::read(fd, to + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            break;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return done;
}

} // namespace

std::string resolve_dos_name(std::string_view name) {
    std::string path(name);
    if (path.empty()) return path;
    // Resolve component by component, so a directory typed in another case is found too.
    std::string out;
    size_t pos = 0;
    if (path[0] == '/') {
        out = "/";
        pos = 1;
    }
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        if (!part.empty()) {
            std::string dir = out;
            if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            std::string found = (part == "." || part == "..") ? part : match_in_dir(dir, part);
            if (!out.empty() && out.back() != '/') out += '/';
            out += found;
        }
        pos = slash + 1;
    }
    return out.empty() ? path : out;
}

#ifndef PC_SAMPLE_DIR
#define PC_SAMPLE_DIR "/usr/local/share/pcsuite"
#endif

namespace {

// The folder the running program is in ("" when it cannot be told).
std::string program_folder() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string path(exe, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Where the installed files are: ../share/pcsuite beside the program, then the folder make
// install used.
std::vector<std::string> installed_folders() {
    std::vector<std::string> folders;
    std::string here = program_folder();
    if (!here.empty()) folders.push_back(here + "/../share/pcsuite");
    folders.push_back(PC_SAMPLE_DIR);
    return folders;
}

} // namespace

std::string installed_path(std::string_view relative) {
    std::vector<std::string> folders = installed_folders();
    std::string here = program_folder();
    if (!here.empty()) folders.insert(folders.begin() + 1, here + "/../share");
    struct stat st;
    for (const std::string& folder : folders) {
        std::string path = folder + "/" + std::string(relative);
        if (::stat(path.c_str(), &st) == 0) return path;
    }
    return {};
}

std::string sample_file(std::string_view name) {
    struct stat st;
    std::string here = resolve_dos_name(name);
    if (name.empty() || name.find('/') != std::string_view::npos || ::stat(here.c_str(), &st) == 0)
        return here;
    for (const std::string& folder : installed_folders()) {
        std::string found = folder + "/" + match_in_dir(folder, std::string(name));
        if (::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return found;
    }
    return here;
}

int file_open(RecordFile& f, std::string_view name, size_t record_size, FileMode mode) {
    last_failure = {};
    forget(f);
    f.record_size = record_size;
    if (name.empty()) return dos_not_found;
    std::string path = resolve_dos_name(name);
    int flags = O_CLOEXEC;
    switch (mode) {
    case FileMode::read_only:
        flags |= O_RDONLY;
        break;
    case FileMode::write_only:
        flags |= O_WRONLY;
        break;
    case FileMode::read_write:
        flags |= O_RDWR;
        break;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return failed(open_error(errno, parent_missing(path)), path, errno);
    if (!is_file_kind(st)) return failed(dos_access_denied, path, kind_reason(st));
    if (mode != FileMode::read_only && is_read_only(st))
        return failed(dos_access_denied, path, "the file is read-only");
    int fd = open_file_kind(path, flags);
    if (fd < 0) return failed(open_error(errno, parent_missing(path)), path, errno);
    f.fd = fd;
    f.host_path = path;
    return dos_ok;
}

int file_create(RecordFile& f, std::string_view name, size_t record_size) {
    last_failure = {};
    forget(f);
    f.record_size = record_size;
    if (name.empty()) return dos_path_not_found;
    std::string path = resolve_dos_name(name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!is_file_kind(st)) return failed(dos_access_denied, path, kind_reason(st));
        if (is_read_only(st)) return failed(dos_access_denied, path, "the file is read-only");
    }
    int fd = open_file_kind(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failed(open_error(errno, parent_missing(path)), path, errno);
    f.fd = fd;
    f.host_path = path;
    return dos_ok;
}

int file_replace_begin(RecordFile& f, std::string_view name, size_t record_size) {
    last_failure = {};
    forget(f);
    f.record_size = record_size;
    if (name.empty()) return dos_path_not_found;
    std::string target = follow_links(resolve_dos_name(name));
    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || is_read_only(st))) {
        // A character device cannot be replaced by renaming: it is written in place.
        if (S_ISCHR(st.st_mode) && !is_read_only(st)) return file_create(f, target, record_size);
        return failed(dos_access_denied, target,
                      is_read_only(st) ? std::string("the file is read-only") : kind_reason(st));
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string scratch = dir + "." + base + ".XXXXXX";
    int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd < 0) return file_create(f, target, record_size);
    if (exists) {
        // The new file takes the old one's owner (where allowed) and permission bits.
        int ignored = ::fchown(fd, st.st_uid, st.st_gid);
        (void)ignored;
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    f.fd = fd;
    f.host_path = scratch;
    f.replace_path = target;
    return dos_ok;
}

int file_replace_commit(RecordFile& f) {
    last_failure = {};
    if (f.fd < 0) return dos_not_open;
    if (f.replace_path.empty()) return file_close(f);
    int result = dos_ok;
    if (::fsync(f.fd) != 0 && errno != EINVAL)
        result = failed(dos_write_error, f.replace_path, errno);
    if (::close(f.fd) != 0 && errno != EINTR && result == dos_ok)
        result = failed(dos_write_error, f.replace_path, errno);
    f.fd = -1;
    if (result == dos_ok && ::rename(f.host_path.c_str(), f.replace_path.c_str()) != 0)
        result = failed(open_error(errno, false), f.replace_path, errno);
    if (result != dos_ok) ::unlink(f.host_path.c_str());
    f.host_path.clear();
    f.replace_path.clear();
    return result;
}

void file_replace_abandon(RecordFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    if (!f.replace_path.empty() && !f.host_path.empty()) ::unlink(f.host_path.c_str());
    f.fd = -1;
    f.host_path.clear();
    f.replace_path.clear();
}

int file_read(RecordFile& f, void* buffer, size_t count) {
    last_failure = {};
    if (f.fd < 0) return dos_not_open;
    size_t want = count * record_bytes(f);
    int err = 0;
    size_t got = read_fully(f.fd, static_cast<uint8_t*>(buffer), want, &err);
    if (err == EBADF) return failed(dos_access_denied, f.host_path, "opened for writing only");
    if (err != 0) return failed(dos_read_error, f.host_path, err);
    if (got < want)
        return failed(dos_read_error, f.host_path,
                      "only " + std::to_string(got) + " of the " + std::to_string(want) +
                          " bytes asked for are left in the file");
    return dos_ok;
}

int file_read_some(RecordFile& f, void* buffer, size_t count, size_t* records_read) {
    last_failure = {};
    if (records_read) *records_read = 0;
    if (f.fd < 0) return dos_not_open;
    size_t rec = record_bytes(f);
    int err = 0;
    size_t got = read_fully(f.fd, static_cast<uint8_t*>(buffer), count * rec, &err);
    if (records_read) *records_read = got / rec;
    if (err == EBADF) return failed(dos_access_denied, f.host_path, "opened for writing only");
    if (err != 0) return failed(dos_read_error, f.host_path, err);
    return dos_ok;
}

int file_write(RecordFile& f, const void* buffer, size_t count) {
    last_failure = {};
    if (f.fd < 0) return dos_not_open;
    const auto* from = static_cast<const uint8_t*>(buffer);
    size_t want = count * record_bytes(f);
    size_t done = 0;
    while (done < want) {
        ssize_t n = ::write(f.fd, from + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EBADF) // opened for reading only
            return failed(dos_access_denied, f.host_path, "opened for reading only");
        if (n < 0) return failed(dos_write_error, f.host_path, errno);
        if (n == 0) return failed(dos_write_error, f.host_path, ENOSPC);
        done += size_t(n);
    }
    return dos_ok;
}

int file_size(RecordFile& f, long* records) {
    last_failure = {};
    if (f.fd < 0) return dos_not_open;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return dos_read_error;
    if (records) *records = long(st.st_size / off_t(record_bytes(f)));
    return dos_ok;
}

int file_eof(RecordFile& f, bool* at_end) {
    last_failure = {};
    if (f.fd < 0) return dos_not_open;
    struct stat st;
    off_t here = ::lseek(f.fd, 0, SEEK_CUR);
    if (here < 0 || ::fstat(f.fd, &st) != 0) return dos_read_error;
    if (at_end) *at_end = here >= st.st_size;
    return dos_ok;
}

int file_seek(RecordFile& f, long record) {
    last_failure = {};
    if (f.fd < 0) return dos_not_open;
    if (record < 0) return dos_read_error;
    if (::lseek(f.fd, off_t(record) * off_t(record_bytes(f)), SEEK_SET) < 0) return dos_read_error;
    return dos_ok;
}

int file_close(RecordFile& f) {
    last_failure = {};
    if (f.fd < 0) return dos_not_open;
    std::string name_of_closed = f.host_path;
    int rc = ::close(f.fd);
    f.fd = -1;
    f.host_path.clear();
    f.replace_path.clear();
    // A failed close may mean buffered data never reached the disk (NFS, quota).
    return rc == 0 || errno == EINTR ? dos_ok : failed(dos_write_error, name_of_closed, errno);
}

int file_erase(std::string_view name) {
    last_failure = {};
    if (name.empty()) return dos_not_found;
    std::string path = resolve_dos_name(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return failed(open_error(errno, parent_missing(path)), path, errno);
    if (S_ISDIR(st.st_mode)) return failed(dos_access_denied, path, EISDIR);
    if (!S_ISLNK(st.st_mode) && is_read_only(st))
        return failed(dos_access_denied, path, "the file is read-only");
    if (::unlink(path.c_str()) != 0) return failed(open_error(errno, false), path, errno);
    return dos_ok;
}

// The code position: a hash of the source file's base name and line, split as segment:offset,
// so it stays the same from build to build and from one build directory to another.
static uint32_t code_position(const std::source_location& where) {
    std::string_view file = where.file_name();
    size_t slash = file.rfind('/');
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) {
        h ^= b;
        h *= 16777619u;
    };
    for (char c : file)
        mix(uint8_t(c));
    uint32_t line = where.line();
    for (int i = 0; i < 4; ++i)
        mix(uint8_t(line >> (8 * i)));
    return h;
}

void run_error(int code, std::source_location where) {
    uint32_t pos = code_position(where);
    char text[64];
    std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.", code & 0xFF,
                  unsigned(pos >> 16), unsigned(pos & 0xFFFF));
    put_text(text);
    put_text("\r\n");
    host_notice(text);
    // Which file and why, for the user of the host (the report itself keeps its exact text).
    if (last_failure.code == code && !last_failure.file.empty())
        host_notice(last_failure.file + ": " + last_failure.reason);
    halt(code & 0xFF);
}

} // namespace pc
