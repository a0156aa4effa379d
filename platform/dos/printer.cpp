// The printer LPT1: a file or device that takes bytes at once, or a command fed per sending.
//
// A command runs as /bin/sh -c COMMAND with its standard input on a pipe from us; its own
// output (both streams) goes to a temporary file, kept off the screen, whose last line explains
// a failure. Writing to a command that stopped reading is an error, not a SIGPIPE.
#include "platform/printer.h"

#include "platform/files.h"
#include "platform/host_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc {
namespace {

struct Printer {
    bool is_open = false;
    bool is_command = false;
    std::string target; // path or command
    int fd = -1;        // file/device, or the pipe into the running command
    pid_t child = -1;   // the running command of the current sending
    int output_fd = -1; // what the command printed
};

Printer lpt;

std::string errno_text(int err) {
    return std::strerror(err);
}

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Writes all bytes; SIGPIPE is held back for the time and a pending one consumed, so a reader
// that went away gives EPIPE here instead of ending the program.
bool write_all(int fd, const uint8_t* bytes, size_t count, int* err) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    size_t done = 0;
    bool ok = true;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? errno : EIO;
            ok = false;
            break;
        }
        done += size_t(n);
    }
    if (!ok && *err == EPIPE && !was_pending) {
        struct timespec zero {};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return ok;
}

// The last non-empty line the command printed (at most 200 characters).
std::string last_output_line(int fd) {
    if (fd < 0) return {};
    std::string all;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        all.append(buf, size_t(n));
        if (all.size() > 65536) all.erase(0, all.size() - 4096);
    }
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r'))
        all.pop_back();
    size_t nl = all.rfind('\n');
    std::string line = nl == std::string::npos ? all : all.substr(nl + 1);
    for (char& c : line)
        if (uint8_t(c) < 32) c = ' ';
    if (line.size() > 200) line.resize(200);
    return line;
}

bool start_command(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/lpt1-output-XXXXXX";
    int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out >= 0) ::unlink(name.c_str());
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        if (out >= 0) ::close(out);
        set_error(error, "Printer LPT1: cannot start \"" + lpt.target + "\": " + errno_text(errno));
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        if (out >= 0) ::close(out);
        set_error(error, "Printer LPT1: cannot start \"" + lpt.target + "\": " + errno_text(err));
        return false;
    }
    if (pid == 0) {
        ::dup2(pipefd[0], STDIN_FILENO);
        int sink = out >= 0 ? out : ::open("/dev/null", O_WRONLY);
        if (sink >= 0) {
            ::dup2(sink, STDOUT_FILENO);
            ::dup2(sink, STDERR_FILENO);
        }
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl("/bin/sh", "sh", "-c", lpt.target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipefd[0]);
    lpt.fd = pipefd[1];
    lpt.child = pid;
    lpt.output_fd = out;
    return true;
}

// Closes the pipe and waits for the command; false with the reason when it failed.
bool finish_command(std::string* error) {
    if (lpt.child < 0) return true;
    if (lpt.fd >= 0) ::close(lpt.fd);
    lpt.fd = -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(lpt.child, &status, 0)) < 0 && errno == EINTR) {
    }
    lpt.child = -1;
    std::string said = last_output_line(lpt.output_fd);
    if (lpt.output_fd >= 0) ::close(lpt.output_fd);
    lpt.output_fd = -1;
    if (r < 0) return true; // reaped elsewhere: nothing to tell
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string why = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                        : "ended by signal " + std::to_string(WTERMSIG(status));
    if (!said.empty()) why += ": " + said;
    set_error(error, "Printer command \"" + lpt.target + "\" failed (" + why + ")");
    return false;
}

} // namespace

bool printer_open(std::string* error) {
    if (lpt.is_open) return true;
    const char* setting = std::getenv("LPT1");
    std::string value = setting ? setting : "";
    if (!value.empty() && value[0] == '|') {
        std::string command = value.substr(1);
        if (command.find_first_not_of(" \t") == std::string::npos) {
            set_error(error, "Printer LPT1: the setting \"|\" names no command");
            return false;
        }
        lpt.is_command = true;
        lpt.target = command;
        lpt.is_open = true;
        return true;
    }
    std::string path = value.empty() ? resolve_dos_name("LPT1.PRN") : value, why;
    int fd = host_file_append(path, &why);
    if (fd < 0) {
        set_error(error, "Printer LPT1: cannot open \"" + path + "\": " + why);
        return false;
    }
    lpt.is_command = false;
    lpt.target = path;
    lpt.fd = fd;
    lpt.is_open = true;
    return true;
}

bool printer_check(std::string* error) {
    const char* setting = std::getenv("LPT1");
    std::string path = setting ? setting : "";
    if (!path.empty() && path[0] == '|') return true;
    if (path.empty()) path = resolve_dos_name("LPT1.PRN");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) return true;
    if (S_ISFIFO(st.st_mode)) return printer_open(error);
    set_error(error, "Printer LPT1: cannot use \"" + path + "\": " +
                         (S_ISDIR(st.st_mode) ? "a folder" : "not a file, a device or a FIFO"));
    return false;
}

bool printer_write(const uint8_t* bytes, size_t count, std::string* error) {
    if (!lpt.is_open && !printer_open(error)) return false;
    if (lpt.is_command && lpt.child < 0 && !start_command(error)) return false;
    int err = 0;
    if (write_all(lpt.fd, bytes, count, &err)) return true;
    if (lpt.is_command) {
        std::string why;
        if (!finish_command(&why) && !why.empty()) {
            set_error(error, why);
        } else {
            set_error(error, "Printer command \"" + lpt.target + "\" stopped taking data");
        }
        return false;
    }
    set_error(error, "Printer LPT1: cannot write to \"" + lpt.target + "\": " + errno_text(err));
    return false;
}

bool printer_end_job(std::string* error) {
    if (!lpt.is_open || !lpt.is_command) return true;
    return finish_command(error);
}

void printer_close() {
    if (!lpt.is_open) return;
    if (lpt.is_command) {
        finish_command(nullptr);
    } else if (lpt.fd >= 0) {
        ::close(lpt.fd);
    }
    lpt = Printer{};
}

} // namespace pc
