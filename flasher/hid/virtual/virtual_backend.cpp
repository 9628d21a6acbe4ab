// HID access over the virtual HID bus of the simulated keyboard, for tests and the demo. The
// bus's address comes from ZAPLOAD_VIRTUAL_HID; without it no interface is present.
#include <optional>

#include "../hid_backend.h"
#include "vbus/vbus_client.h"

namespace zapload {

namespace {

// The bus client counts its results as the HID layer does; the mapping is written out so
// that neither side depends on the other's numbers.
int ioResult(int busResult) {
    switch (busResult) {
        case vbus::kOk: return kIoOk;
        case vbus::kTimeout: return kIoTimeout;
        default: return kIoFailed;
    }
}

class VirtualConnection : public HidConnection {
public:
    VirtualConnection(std::unique_ptr<vbus::CBusConnection> connection, const HidInterfaceInfo& info)
        : connection_(std::move(connection)), info_(info) {}

    const HidInterfaceInfo& info() const override { return info_; }
    // The bus connection is bounded from the start.
    bool reopenForAsyncIo() override { return true; }
    void discardInput() override { connection_->discardInput(); }
    int writeReport(const std::uint8_t* report, unsigned timeoutMs) override {
        return ioResult(connection_->write(report, timeoutMs));
    }
    int readReport(std::uint8_t* report, unsigned timeoutMs) override {
        return ioResult(connection_->read(report, timeoutMs));
    }

private:
    std::unique_ptr<vbus::CBusConnection> connection_;
    HidInterfaceInfo info_;
};

class VirtualBackend : public HidBackend {
public:
    VirtualBackend() : client_(vbus::CBusClient::fromEnvironment()) {}

    bool listInterfaces(std::vector<std::string>& paths) override {
        std::vector<vbus::DeviceInfo> devices;
        if (!client_ || !client_->list(devices)) return false;
        for (const auto& d : devices) paths.push_back(d.path);
        return true;
    }

    bool probe(const std::string& path) override { return client_ && client_->probe(path); }

    std::unique_ptr<HidConnection> open(const std::string& path) override {
        // The IDs and collection are what the bus lists for the path.
        std::vector<vbus::DeviceInfo> devices;
        if (!client_ || !client_->list(devices)) return nullptr;
        std::optional<HidInterfaceInfo> info;
        for (const auto& d : devices) {
            if (d.path == path) info = HidInterfaceInfo{d.vendorId, d.productId, 0, d.usagePage, d.usage};
        }
        if (!info) return nullptr;
        auto connection = client_->open(path);
        if (!connection) return nullptr;
        return std::make_unique<VirtualConnection>(std::move(connection), *info);
    }

private:
    std::optional<vbus::CBusClient> client_;
};

}  // namespace

std::unique_ptr<HidBackend> createHidBackend() { return std::make_unique<VirtualBackend>(); }

}  // namespace zapload
