// The headless back end: shows nothing and reads no host keys; snapshots and key scripts are
// how a headless run is seen and driven.
#include "platform/display/display.h"

namespace pc {
namespace {

struct HeadlessDisplay final : DisplayBackend {
    void start() override {}
    void present(bool) override {}
    void suspend() override {}
    void resume() override {}
    void stop() override {}
    bool shows() const override { return false; }
};

} // namespace

std::unique_ptr<DisplayBackend> make_headless_display() {
    return std::make_unique<HeadlessDisplay>();
}

} // namespace pc
