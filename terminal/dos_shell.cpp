// F6: the command interpreter named by COMSPEC, with the whole screen saved around it.
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/wintt.h"
#include "terminal/ostrel.h"

namespace ostrel {

namespace {

constexpr size_t max_command = 255;
constexpr size_t max_params = 126; // what the program-execution service takes

} // namespace

std::string find_comspec(std::string_view block) {
    std::string result;
    size_t at = 0;
    while (at < block.size() && block[at] != '\0' && result.empty()) {
        size_t end = block.find('\0', at);
        if (end == std::string_view::npos) end = block.size();
        std::string_view entry = block.substr(at, end - at);
        size_t equals = entry.find('=');
        // A value longer than a string holds is not cut into another program's name: unused.
        if (equals != std::string_view::npos && entry.substr(0, equals) == "COMSPEC" &&
            entry.size() - equals - 1 <= 255)
            result = std::string(entry.substr(equals + 1));
        at = end + 1;
    }
    return result;
}

std::string find_comspec() {
    return find_comspec(pc::environment_block());
}

void run_dos_command(std::string_view command) {
    pc::screen_save(1);
    pc::clear_window();
    std::string interpreter = find_comspec();
    std::string params = "/c " + std::string(command.substr(0, max_command));
    if (command == shell_sentinel) {
        params.clear();
        pc::put_text("Type EXIT to return to Ostrel ...\r\n");
    }
    // A command longer than the service takes is not run at all rather than cut into another.
    if (!interpreter.empty() && params.size() <= max_params) pc::dos_exec(interpreter, params);
    pc::screen_restore(1);
    pc::screen_dispose(1);
}

} // namespace ostrel
