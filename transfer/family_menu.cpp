// The front of the family's transfers: the setting, the file prompts, the files a pattern
// names, and the run from the prompt to the outcome.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/console.h"
#include "platform/wintt.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

namespace {

// Carries a protocol of the family from its menu key to the reported outcome. run_protocol fills a
// Session through prepare_send or prepare_receive, hands it to the protocol's own send or receive
// function, then logs and shows the result. The switches come from environment variables, read
// afresh on each call.
constexpr uint8_t cyan = 3, blue = 1;

// An unset variable and an empty one both come back as an empty string, so callers treat them
// alike.
std::string setting_value() {
    const char* value = std::getenv("PC_TRANSFERS");
    return value ? value : "";
}

// stat follows symbolic links, so a link to a regular file passes, while folders and devices do
// not.
bool is_plain_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Name, carrier, the files: true when the protocol's send may start.
bool prepare_send(Session& session) {
    TransferState state;
    std::string name = ask_file_name(state);
    if (name.empty() || !com_carrier_detect()) return false;
    // A protocol that transmits names may take several files from a pattern; any other gets
    // exactly one.
    if (session.protocol->names_files) {
        session.files = files_for_name(name);
    } else if (file_exists(state, name)) {
        session.files = {pc::resolve_dos_name(name)};
    }
    if (session.files.empty()) {
        clear_message_lines();
        message_at(25, 12, "Unable to locate file...");
        wait_for_key();
        return false;
    }
    return true;
}

// A protocol that sends no names: the name and the overwrite question, as for XMODEM.
bool prepare_receive(Session& session) {
    // When the sender supplies the names nothing is asked, and only the carrier decides.
    if (!session.protocol->names_files) {
        TransferState state;
        std::string name = ask_file_name(state);
        if (name.empty()) return false;
        if (file_exists(state, name)) {
            clear_message_lines();
            message_at(25, 11, "This file name already exists!");
            message_at(25, 12, "Overwrite the existing file (Y/N)?");
            if (read_choice("YN") == 'N') return false;
        }
        session.typed_name = name;
    }
    // Checked after the prompts, because the line can drop while the user is typing.
    return com_carrier_detect();
}

} // namespace

bool transfers_all() {
    return setting_value() == "all";
}

// Returns an empty string when the settings are acceptable, otherwise a message about the first
// bad one. The two switches must be exactly "on" if they are set at all, so even an empty value is
// reported.
std::string transfers_setting_error() {
    std::string value = setting_value();
    if (!value.empty() && value != "all")
        return "PC_TRANSFERS must be all or unset, not \"" + value + "\"";
    for (const char* name : {"PC_TRANSFER_RESUME", "PC_YMODEM_G"}) {
        const char* switch_value = std::getenv(name);
        if (switch_value && std::string_view(switch_value) != "on")
            return std::string(name) + " must be on or unset, not \"" + switch_value + "\"";
    }
    return {};
}

bool ymodem_g_on() {
    const char* value = std::getenv("PC_YMODEM_G");
    return value && std::string_view(value) == "on";
}

// Gives null when no protocol has this key, so the result must be tested before use.
const Protocol* find_protocol(uint8_t key) {
    for (const Protocol& p : protocol_table())
        if (p.key == key) return &p;
    return nullptr;
}

// "docs/A.TXT" gives "A.TXT"; a path without a slash comes back whole.
std::string base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> files_for_name(std::string_view typed) {
    std::string name(typed);
    if (name.find_first_of("*?") == std::string::npos) {
        std::string path = pc::resolve_dos_name(name);
        if (is_plain_file(path)) return {path};
        return {};
    }
    size_t slash = name.rfind('/');
    // For a bare pattern the prefix stays empty, so the results read "A.TXT" and not "./A.TXT".
    std::string folder = ".", prefix, pattern = name;
    if (slash != std::string::npos) {
        folder = pc::resolve_dos_name(name.substr(0, slash + 1));
        if (folder.empty()) folder.push_back('/'); // the root
        prefix = folder;
        if (prefix.back() != '/') prefix += '/';
        pattern = name.substr(slash + 1);
    }
    std::vector<std::string> found;
    // A folder that cannot be opened gives an empty list, the same as no match.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string path = prefix;
            path += entry->d_name;
            // Case is ignored, so "*.txt" finds NOTE.TXT. A leading dot must be typed explicitly,
            // which keeps hidden files out of "*".
            if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_PERIOD) == 0 &&
                is_plain_file(path))
                found.push_back(path);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes a batch go out in the same order each time.
    std::sort(found.begin(), found.end());
    return found;
}

void run_protocol(const Protocol& protocol, bool upload) {
    pc::window_open(22, 7, 61, 16, cyan, blue, 2);
    std::string title = std::string(protocol.name) + (upload ? " upload ..." : " download...");
    show_banner(title, "Esc or Ctrl-X five times cancels");
    pc::console_window(1, 1, 80, 25);
    Session session;
    session.protocol = &protocol;
    session.upload = upload;
    bool ready = upload ? prepare_send(session) : prepare_receive(session);
    if (ready) {
        clear_message_lines();
        bool ok = upload ? protocol.send(session) : protocol.receive(session);
        // Zero means the protocol ended without logging any file, so the attempt is logged here,
        // under the typed name if no other is known.
        if (session.files_logged == 0) {
            if (session.file_name.empty()) session.file_name = session.typed_name;
            session_file_ends(session, ok);
        }
        clear_progress();
        show_outcome(ok);
    }
    // Also reached when preparation was refused, so the window opened above is closed on that path
    // too.
    pc::window_close();
    set_normal_colours();
}

void run_protocol_download(const Protocol& protocol) {
    run_protocol(protocol, false);
}

} // namespace ostrel
