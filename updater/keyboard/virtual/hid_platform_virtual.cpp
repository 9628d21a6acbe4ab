// The keyboard's HID interfaces as the virtual HID bus serves them (test builds only): the
// bus lists every interface with its IDs and collection, and its watch stream reports
// arrivals and removals, which reach the window as WM_DEVICECHANGE the way the system's
// notifications do. A bus server that goes away takes all its interfaces with it; when one
// is reachable again, its interfaces count as arrived.
#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "hid_platform.h"
#include "vbus/vbus_client.h"

namespace keyboard {

namespace {

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c);
    }
    return out;
}

class VirtualInterface : public updater::OpenHidInterface {
public:
    explicit VirtualInterface(const vbus::DeviceInfo& info) : info_(info) {}
    std::optional<updater::HidIds> readIds() override {
        return updater::HidIds{info_.vendorId, info_.productId};
    }
    std::optional<updater::HidCollection> readCollection() override {
        return updater::HidCollection{info_.usagePage, info_.usage};
    }

private:
    vbus::DeviceInfo info_;
};

class VirtualHidList : public updater::HidInterfaceList {
public:
    std::vector<std::wstring> presentInterfaces() override {
        listed_.clear();
        std::vector<std::wstring> paths;
        auto client = vbus::CBusClient::fromEnvironment();
        std::vector<vbus::DeviceInfo> devices;
        if (!client || !client->list(devices)) {
            return paths;
        }
        for (const auto& device : devices) {
            listed_[device.path] = device;
            paths.push_back(widen(device.path));
        }
        return paths;
    }

    std::unique_ptr<updater::OpenHidInterface> open(const std::wstring& path) override {
        const auto listed = listed_.find(narrow(path));
        auto client = vbus::CBusClient::fromEnvironment();
        // Gone since the listing: cannot be opened.
        if (listed == listed_.end() || !client || !client->probe(listed->first)) {
            return nullptr;
        }
        return std::make_unique<VirtualInterface>(listed->second);
    }

    void debugLine(const std::wstring& text) override { ::OutputDebugStringW(text.c_str()); }

private:
    std::map<std::string, vbus::DeviceInfo> listed_;
};

// Follows the bus's watch stream on a thread of its own and tells the window.
class BusWatch {
public:
    explicit BusWatch(HWND window) : window_(window) {
        thread_ = ::CreateThread(nullptr, 0, &BusWatch::run, this, 0, nullptr);
    }

    ~BusWatch() {
        stop_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (watcher_) {
                watcher_->interrupt();
            }
        }
        if (thread_ == nullptr) {
            return;
        }
        // The thread may be sending the window a notification; answer such sends while
        // waiting, or both threads would wait for each other.
        while (::MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) ==
               WAIT_OBJECT_0 + 1) {
            MSG msg;
            ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        ::CloseHandle(thread_);
    }

    bool started() const { return thread_ != nullptr; }

private:
    static DWORD WINAPI run(LPVOID self) {
        static_cast<BusWatch*>(self)->follow();
        return 0;
    }

    void notify(WPARAM event, const std::string& path) {
        // Sent, not posted: the system delivers device broadcasts synchronously, and the
        // message's data must live until the window has handled it.
        const std::wstring name = widen(path);
        std::vector<BYTE> storage(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(wchar_t));
        auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
        broadcast->dbcc_size = static_cast<DWORD>(storage.size());
        broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        std::copy(name.begin(), name.end(), broadcast->dbcc_name);
        broadcast->dbcc_name[name.size()] = L'\0';
        ::SendMessageW(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
    }

    void follow() {
        bool everConnected = false;
        while (!stop_) {
            auto client = vbus::CBusClient::fromEnvironment();
            std::unique_ptr<vbus::CBusWatcher> watcher = client ? client->watch() : nullptr;
            if (!watcher) {
                ::Sleep(kRetryMs);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) {
                    return;
                }
                watcher_ = std::move(watcher);
            }
            if (everConnected) {
                notify(DBT_DEVICEARRIVAL, "");  // a bus that is back brings its interfaces
            }
            everConnected = true;
            for (;;) {
                vbus::WatchEvent event;
                const int result = watcher_->next(event, kRetryMs);
                if (stop_) {
                    return;
                }
                if (result == vbus::kTimeout) {
                    continue;
                }
                if (result != vbus::kOk || event.kind == vbus::WatchEvent::Kind::Closed) {
                    notify(DBT_DEVICEREMOVECOMPLETE, "");  // the bus went away with them
                    break;
                }
                notify(event.kind == vbus::WatchEvent::Kind::Arrive ? DBT_DEVICEARRIVAL
                                                                     : DBT_DEVICEREMOVECOMPLETE,
                       event.path);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            watcher_.reset();
        }
    }

    static constexpr DWORD kRetryMs = 200;
    HWND window_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::unique_ptr<vbus::CBusWatcher> watcher_;
};

}  // namespace

updater::HidInterfaceList& hidInterfaces() {
    static VirtualHidList list;
    return list;
}

HDEVNOTIFY registerHidNotification(HWND window) {
    if (!vbus::CBusClient::fromEnvironment()) {
        return nullptr;
    }
    auto watch = std::make_unique<BusWatch>(window);
    if (!watch->started()) {
        return nullptr;
    }
    return reinterpret_cast<HDEVNOTIFY>(watch.release());
}

void unregisterHidNotification(HDEVNOTIFY registration) {
    delete reinterpret_cast<BusWatch*>(registration);
}

}  // namespace keyboard
