// The test flasher reaches the simulated devices of one virtual HID bus: runs on the same bus
// share a lock, runs on other buses (other tests at the same time) do not meet it, and a run
// without a bus reaches no device at all.
#include <string>

#include "device_lock.h"
#include "vbus/vbus_client.h"

namespace zapload {

std::optional<std::string> deviceLockName() {
    const auto client = vbus::CBusClient::fromEnvironment();
    if (!client) {
        return std::nullopt;
    }
    const vbus::Endpoint& endpoint = client->endpoint();
    std::string name = "zapload4.vbus";
    for (const auto part : endpoint.address) {
        name += '.';
        name += std::to_string(part);
    }
    name += '.';
    name += std::to_string(endpoint.port);
    return name;
}

}  // namespace zapload
