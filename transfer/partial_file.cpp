// The file of a receive or capture in progress: the exit chain erases it when the program ends
// before the transfer does (a termination signal, a run-time error), so only a transfer that
// ended with success leaves a file.
#include "platform/exit.h"
#include "platform/files.h"
#include "transfer/transfer_ops.h"

namespace ostrel {
namespace {

pc::RecordFile* partial = nullptr; // the open file of the transfer, or null
pc::exit_procedure saved_exit_proc = nullptr;
bool chained = false;

void erase_partial_file() {
    if (partial) {
        std::string path = partial->host_path;
        pc::file_close(*partial);
        if (!path.empty()) pc::file_erase(path);
        partial = nullptr;
    }
    pc::exit_proc = saved_exit_proc;
}

} // namespace

void partial_file_begin(pc::RecordFile& file) {
    if (!chained) {
        saved_exit_proc = pc::exit_proc;
        pc::exit_proc = erase_partial_file;
        chained = true;
    }
    partial = &file;
}

void partial_file_begin(TransferState& state) {
    partial_file_begin(state.file);
}

void partial_file_end() {
    partial = nullptr;
}

} // namespace ostrel
