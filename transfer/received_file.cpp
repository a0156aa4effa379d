// Received files of the family: a safe name from the sender's, the overwrite question, and the
// data kept beside a temporary name until the file is complete.
#include "transfer/protocols.h"
#include "transfer/transfer_ops.h"

namespace ostrel {

// Keeps what follows the last slash or backslash, whichever comes later: "docs\a/b.txt" gives
// "b.txt". A name ending in a separator, "." and ".." all give an empty string, which the callers
// take as a refusal.
std::string received_name(std::string_view sent_name) {
    size_t cut = sent_name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? sent_name : sent_name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return {};
    return std::string(last);
}

namespace {

ReceiveStart open_temporary(ReceivedFile& file, std::string_view name) {
    // Clears whatever an earlier file left in the record; only keep_partial, set before the file
    // is opened, has to survive.
    file = ReceivedFile{.keep_partial = file.keep_partial};
    if (pc::file_replace_begin(file.file, name, 1) != 0) return ReceiveStart::failed;
    file.name = name;
    file.open = true;
    partial_file_begin(file.file);
    return ReceiveStart::ok;
}

} // namespace

ReceiveStart received_file_begin(Session& session, ReceivedFile& file, std::string_view sent_name) {
    std::string name = received_name(sent_name);
    if (name.empty()) return ReceiveStart::refused;
    TransferState probe;
    // The question comes before anything is created, so answering N leaves the existing file
    // untouched.
    if (file_exists(probe, name)) {
        clear_progress();
        message_at(25, 11, "This file name already exists!");
        message_at(25, 12, "Overwrite the existing file (Y/N)?");
        uint8_t answer = read_choice("YN");
        clear_progress();
        show_progress(session, true);
        if (answer == 'N') return ReceiveStart::declined;
    }
    return open_temporary(file, name);
}

// The typed name is used whole: no directory is cut off and no overwrite question is asked.
ReceiveStart received_file_begin_typed(ReceivedFile& file, std::string_view typed_name) {
    return open_temporary(file, typed_name);
}

// Appends to the existing file itself, with no temporary: with 300 bytes on disk and 1000
// announced, written starts at 300 and the next write lands at offset 300.
bool received_file_continue(ReceivedFile& file, std::string_view sent_name, uint64_t size_bytes) {
    std::string name = received_name(sent_name);
    file = ReceivedFile{.keep_partial = true};
    if (name.empty() || pc::file_open(file.file, name, 1) != 0) return false;
    long length = 0;
    // A file longer than the sender's cannot be its beginning. Equal lengths pass, with nothing
    // left to receive.
    if (pc::file_size(file.file, &length) != 0 || uint64_t(length) > size_bytes ||
        pc::file_seek(file.file, length) != 0) {
        pc::file_close(file.file);
        return false;
    }
    file.name = name;
    file.written = uint64_t(length);
    file.open = file.in_place = true;
    return true;
}

bool received_file_write(ReceivedFile& file, const uint8_t* data, size_t size) {
    if (!file.open) return false;
    if (size == 0) return true;
    if (pc::file_write(file.file, data, size) != 0) return false;
    // Counts only bytes whose write succeeded; receive_data compares this total with the announced
    // size.
    file.written += size;
    return true;
}

bool received_file_commit(ReceivedFile& file) {
    if (!file.open) return false;
    // Cleared before the outcome is known, so a later received_file_abandon does nothing even when
    // the commit fails.
    file.open = false;
    if (file.in_place) return pc::file_close(file.file) == 0;
    partial_file_end();
    return pc::file_replace_commit(file.file) == 0;
}

// Does nothing on a file that is not open, so fail_receive may call it before any file was begun.
// A continued file is only closed and keeps its bytes; a temporary is dropped unless keep_partial
// asks for what arrived to be kept under the real name.
void received_file_abandon(ReceivedFile& file) {
    if (!file.open) return;
    file.open = false;
    if (file.in_place) {
        pc::file_close(file.file);
        return;
    }
    partial_file_end();
    if (file.keep_partial)
        pc::file_replace_commit(file.file);
    else
        pc::file_replace_abandon(file.file);
}

} // namespace ostrel
