// Opening the files host settings and programs name: never waiting, kind checked, close-on-exec.
#include "platform/host_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {
namespace {

constexpr int silence_limit_ms = 1000; // a FIFO or device that gives nothing this long is refused

// Follows symbolic links, and a path that cannot be examined counts as no FIFO. It only helps
// host_file_append word its message.
bool is_fifo(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void set_blocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// Reads what a FIFO or device delivers until its end, while something comes within the limit.
bool read_stream(int fd, bool fifo, size_t limit, std::string* bytes, std::string* why) {
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Polling comes before reading because read() on a FIFO without a writer returns 0 at
        // once, which would pass for an empty file. The limit starts anew for each chunk, so it
        // bounds a silence and not the whole transfer.
        int ready = ::poll(&p, 1, silence_limit_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            *why = fifo ? "a FIFO that nobody writes to" : "a device that gives nothing";
            return false;
        }
        // The descriptor is still non-blocking here, so a wakeup without data gives EAGAIN and
        // another poll instead of a hang.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            *why = std::strerror(errno);
            return false;
        }
        // Checked before appending, so bytes never grows past limit. With a limit of 100000,
        // chunks of 65536 and 34464 pass, and one byte more is refused; the chunks already taken
        // stay in bytes.
        if (bytes->size() + size_t(n) > limit) {
            *why = "more than " + std::to_string(limit) + " bytes";
            return false;
        }
        bytes->append(buffer, size_t(n));
    }
}

} // namespace

int host_file_append(const std::string& path, std::string* why) {
    // O_NONBLOCK makes a FIFO without a reader fail with ENXIO instead of waiting for one.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0666);
    if (fd < 0) {
        // Saved first, since the stat() in is_fifo may overwrite errno.
        int err = errno;
        *why = err == ENXIO && is_fifo(path) ? "a FIFO that nobody reads"
               : err == EISDIR               ? "a folder"
                                             : std::strerror(err);
        return -1;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the answer holds for what was really opened.
    if (::fstat(fd, &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        *why = "not a file, a device or a FIFO";
        ::close(fd);
        return -1;
    }
    // From here a slow reader makes write() wait; left non-blocking, it would give EAGAIN, which
    // host_file_append_text takes as failure.
    set_blocking(fd);
    return fd;
}

std::FILE* host_file_append_stream(const std::string& path, std::string* why) {
    int fd = host_file_append(path, why);
    if (fd < 0) return nullptr;
    // On success the stream owns fd, and fclose closes it.
    std::FILE* f = ::fdopen(fd, "ab");
    if (!f) {
        *why = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

// Tests whether appending can work without creating or opening a regular file. A FIFO or device is
// opened to find out, and that descriptor goes to the caller in *kept, to pass to
// host_file_append_text and close at the end.
bool host_file_check_append(const std::string& path, int* kept, std::string* why) {
    *kept = -1;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        // "log.txt" gives ".", "/log.txt" gives "/" and "/var/log.txt" gives "/var".
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
        if (err == ENOENT && ::access(dir.c_str(), W_OK | X_OK) == 0) return true;
        *why = err == ENOENT ? "its folder is missing or read-only" : std::strerror(err);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = "a folder";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        if (::access(path.c_str(), W_OK) == 0) return true;
        *why = std::strerror(errno);
        return false;
    }
    *kept = host_file_append(path, why);
    return *kept >= 0;
}

bool host_file_append_text(const std::string& path, int kept, std::string_view text,
                           std::string* why) {
    // A kept descriptor stays open for the caller; one opened here is closed below. A failure
    // midway leaves the part already written in place.
    int fd = kept >= 0 ? kept : host_file_append(path, why);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = n < 0 ? std::strerror(errno) : "nothing could be written";
            break;
        }
        done += size_t(n);
    }
    if (fd != kept) ::close(fd);
    return done == text.size();
}

int host_file_create_beside(const std::string& path, std::string* tmp, std::string* why) {
    for (int n = 0; n < 100; ++n) {
        *tmp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
        // O_EXCL refuses a name that exists, so no other file is overwritten; only that refusal
        // tries the next number. For "a.txt" in process 1234 the first name is "a.txt.1234-0.tmp".
        int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    *why = std::strerror(errno);
    return -1;
}

// A regular file over limit is cut and still succeeds, while a stream over limit fails. A file of
// 5000 bytes with limit 4096 gives 4096 bytes, true and a full_size of 5000.
bool host_file_read(const std::string& path, size_t limit, std::string* bytes, std::string* why,
                    uint64_t* full_size) {
    bytes->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *why = "a folder";
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        ok = read_stream(fd, S_ISFIFO(st.st_mode), limit, bytes, why);
        if (full_size) *full_size = bytes->size();
    } else if (!S_ISREG(st.st_mode)) {
        *why = "not a file, a device or a FIFO";
    } else {
        set_blocking(fd);
        if (full_size) *full_size = uint64_t(st.st_size);
        size_t want = std::min<uint64_t>(uint64_t(st.st_size), limit);
        bytes->resize(want);
        size_t got = 0;
        ok = true;
        while (got < want) {
            ssize_t n = ::read(fd, bytes->data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break; // shorter than it said (changing as it is read)
            got += size_t(n);
        }
        // Drops the zero-filled tail that resize(want) made when reading ended early.
        bytes->resize(got);
    }
    ::close(fd);
    return ok;
}

} // namespace pc
