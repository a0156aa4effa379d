// ZMODEM as a row of the protocol table: the engines with the options of the host settings.
#include <cstdlib>
#include <string_view>

#include "transfer/protocols.h"
#include "transfer/zmodem.h"

namespace ostrel {

namespace {

ZmodemOptions options_from_settings() {
    ZmodemOptions options;
    options.resume = transfer_resume_on();
    return options;
}

} // namespace

bool transfer_resume_on() {
    const char* value = std::getenv("PC_TRANSFER_RESUME");
    return value && std::string_view(value) == "on";
}

bool zmodem_send_files(Session& session) {
    return zmodem_send(session, options_from_settings()) == ZmodemResult::ok;
}

bool zmodem_receive_files(Session& session) {
    return zmodem_receive(session, options_from_settings()) == ZmodemResult::ok;
}

} // namespace ostrel
