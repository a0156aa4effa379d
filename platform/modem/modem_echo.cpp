// The modem's own echo service: a number that answers without any network, so that a new
// user can dial something at once and see the line work.
#include <vector>

#include "platform/core/events.h"
#include "platform/modem/modem_call.h"

namespace pc {

namespace {

constexpr char greeting[] = "\r\nWelcome to the modem's echo service.\r\n"
                            "Everything you type comes back. Hang up to leave.\r\n\r\n";

class EchoCall final : public Call {
  public:
    EchoCall() {
        pending_.assign(greeting, greeting + sizeof greeting - 1);
        deliver_soon();
    }
    void send(const uint8_t* data, size_t size) override {
        for (size_t i = 0; i < size; ++i) {
            pending_.push_back(data[i]);
            if (data[i] == '\r') pending_.push_back('\n');
        }
        deliver_soon();
    }
    void hold_input(bool held) override {
        held_ = held;
        deliver_soon();
    }
    bool connected() const override { return true; }
    std::string peer() const override { return "echo service"; }

  private:
    // Delivery happens from a timer: never inside the modem's own call into send().
    void deliver_soon() {
        if (held_ || pending_.empty()) return;
        timer_.arm_soon([this] {
            if (held_ || pending_.empty()) return;
            std::vector<uint8_t> data;
            data.swap(pending_);
            if (on_data) on_data(data.data(), data.size());
        });
    }

    std::vector<uint8_t> pending_;
    bool held_ = false;
    Timer timer_;
};

} // namespace

std::unique_ptr<Call> call_echo_service() {
    return std::make_unique<EchoCall>();
}

} // namespace pc
