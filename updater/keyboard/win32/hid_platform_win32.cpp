// The keyboard's HID interfaces as Windows lists them: the HID interface class through the
// device setup API, attributes and top-level collection through the HID class driver, and
// device-interface notifications for the window.
#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <vector>

#include "hid_platform.h"

namespace keyboard {

namespace {

// Owns one opened interface handle and closes it when destroyed; both reads go through that handle
// to the HID class driver and return nothing when the driver refuses.
class Win32Interface : public updater::OpenHidInterface {
public:
    explicit Win32Interface(HANDLE handle) : handle_(handle) {}
    ~Win32Interface() override { ::CloseHandle(handle_); }

    std::optional<updater::HidIds> readIds() override {
        HIDD_ATTRIBUTES attributes{};
        // The driver checks Size before filling the record, so it is set to the record's own size
        // first.
        attributes.Size = sizeof(attributes);
        if (!::HidD_GetAttributes(handle_, &attributes)) {
            return std::nullopt;
        }
        return updater::HidIds{attributes.VendorID, attributes.ProductID};
    }

    std::optional<updater::HidCollection> readCollection() override {
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!::HidD_GetPreparsedData(handle_, &preparsed)) {
            return std::nullopt;
        }
        HIDP_CAPS caps{};
        const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
        ::HidD_FreePreparsedData(preparsed);
        // The preparsed data is released before the status is checked, so neither path leaves it
        // allocated; usage page and usage are those of the top-level collection.
        if (status != HIDP_STATUS_SUCCESS) {
            return std::nullopt;
        }
        return updater::HidCollection{caps.UsagePage, caps.Usage};
    }

private:
    HANDLE handle_;
};

// The path of one interface; the first try may be too small, the second gets the size the
// system asked for.
bool interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, std::wstring& path) {
    // The first buffer holds the fixed header plus room for 256 wide characters of path.
    std::vector<BYTE> buffer(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 256 * sizeof(WCHAR));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Taken anew on each attempt, since the resize below may move the buffer's storage.
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the size of the fixed header, not of the whole buffer, as the setup API
        // requires.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        DWORD required = 0;
        if (::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, static_cast<DWORD>(buffer.size()),
                                               &required, nullptr)) {
            path = detail->DevicePath;
            return true;
        }
        // A failure that asks for no more room than was given has another cause, so a larger
        // buffer would not help.
        if (required <= buffer.size()) {
            return false;
        }
        buffer.resize(required);
    }
    return false;
}

class Win32HidList : public updater::HidInterfaceList {
public:
    std::vector<std::wstring> presentInterfaces() override {
        std::vector<std::wstring> paths;
        GUID hidClass;
        ::HidD_GetHidGuid(&hidClass);
        HDEVINFO set = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            return paths;
        }
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        // Enumeration ends at the first index where the setup API reports no interface; an
        // interface whose path cannot be read is skipped.
        for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &data);
             ++index) {
            std::wstring path;
            if (interfacePath(set, data, path)) {
                paths.push_back(std::move(path));
            }
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

    std::unique_ptr<updater::OpenHidInterface> open(const std::wstring& path) override {
        // Opened for overlapped I/O with reading and writing shared, so other holders of the
        // interface keep their access; null when the open fails.
        HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return nullptr;
        }
        return std::make_unique<Win32Interface>(handle);
    }

    void debugLine(const std::wstring& text) override { ::OutputDebugStringW(text.c_str()); }
};

}  // namespace

updater::HidInterfaceList& hidInterfaces() {
    // One list for the whole process, made on the first call.
    static Win32HidList list;
    return list;
}

HDEVNOTIFY registerHidNotification(HWND window) {
    // The filter covers every interface of the HID class, reported to the window; the registration
    // is null when the system refuses it, else it goes to unregisterHidNotification.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    static_assert(sizeof(filter) == 32);
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ::HidD_GetHidGuid(&filter.dbcc_classguid);
    return ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void unregisterHidNotification(HDEVNOTIFY registration) {
    ::UnregisterDeviceNotification(registration);
}

}  // namespace keyboard
