// make_modem: the built-in modem made from the host settings (modem_factory.h).
#include "platform/modem/modem_factory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/core/host_notice.h"
#include "platform/modem/modem_device.h"

namespace pc {

std::unique_ptr<LineBackend> make_modem(std::string* error) {
    ModemSettings settings;
    settings.report = [](const std::string& text) { host_notice(text); };
    const char* named = std::getenv("PC_MODEM_PHONEBOOK");
    if (named && *named) {
        settings.phonebook_path = named;
    } else {
        std::string fallback = default_phonebook_path();
        struct stat info {};
        if (!fallback.empty() && ::stat(fallback.c_str(), &info) == 0)
            settings.phonebook_path = fallback;
    }
    if (const char* listen = std::getenv("PC_MODEM_LISTEN"); listen && *listen)
        settings.listen = listen;
    ModemSetupError failure;
    std::unique_ptr<Modem> modem = Modem::create(settings, &failure);
    if (!modem && failure.setting == ModemSetupError::Setting::phone_book && !(named && *named)) {
        // The phone book found in its usual place cannot be read: that costs the user its
        // numbers, not the modem.
        host_notice("modem: " + failure.reason + "; only the echo service (" +
                    std::string(echo_service_number) + ") can be dialled");
        settings.phonebook_path.clear();
        modem = Modem::create(settings, &failure);
    }
    if (!modem) {
        *error = failure.setting == ModemSetupError::Setting::phone_book
                     ? "PC_MODEM_PHONEBOOK: " + failure.reason
                     : failure.reason;
        return nullptr;
    }
    return modem;
}

} // namespace pc
