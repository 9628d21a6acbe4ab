// HID access through the Windows HID class driver: SetupDi enumeration of the HID interface
// class, HidD/HidP for attributes and the top-level collection, overlapped report I/O.
#include <windows.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <vector>

#include "../hid_backend.h"

namespace zapload {

namespace {

// Sharing read and write lets the open succeed while other handles to the device stay open. probe
// passes zero access to test presence without asking for read or write rights.
HANDLE openPath(const std::string& path, DWORD access, DWORD flags) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Owns the handle and preparsed data handed over by Win32Backend::open and frees both on
// destruction. The timeouts in overlapped() only bound an operation on a handle opened with
// FILE_FLAG_OVERLAPPED, which reopenForAsyncIo provides.
class Win32Connection : public HidConnection {
public:
    Win32Connection(std::string path, HANDLE handle, PHIDP_PREPARSED_DATA preparsed,
                    const HidInterfaceInfo& info)
        : path_(std::move(path)), handle_(handle), preparsed_(preparsed), info_(info) {}

    ~Win32Connection() override {
        // handle_ holds INVALID_HANDLE_VALUE after a failed reopenForAsyncIo, hence the check.
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        if (preparsed_ != nullptr) HidD_FreePreparsedData(preparsed_);
    }

    const HidInterfaceInfo& info() const override { return info_; }

    bool reopenForAsyncIo() override {
        // The old handle is closed before the new open. If the open fails, INVALID_HANDLE_VALUE is
        // stored, while the preparsed data and info stay as they were.
        CloseHandle(handle_);
        handle_ = openPath(path_, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
        return handle_ != INVALID_HANDLE_VALUE;
    }

    void discardInput() override { HidD_FlushQueue(handle_); }

    int writeReport(const std::uint8_t* report, unsigned timeoutMs) override {
        // The write reads from this local copy. The copy lives until overlapped() returns, and
        // overlapped() never returns with the request still in flight.
        std::uint8_t buffer[kReportSize];
        std::memcpy(buffer, report, kReportSize);
        return overlapped(timeoutMs, [&](OVERLAPPED* ov) {
            return WriteFile(handle_, buffer, kReportSize, nullptr, ov);
        });
    }

    // Windows gives each top-level collection a handle of its own, but Wine presents all the
    // collections of an interface as one device: there key presses and media keys arrive here
    // too, and are passed over until the reply comes or the same deadline passes.
    int readReport(std::uint8_t* report, unsigned timeoutMs) override {
        // One deadline covers every read in the loop, so skipped reports don't stretch the total
        // wait beyond timeoutMs.
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        std::uint8_t buffer[kReportSize] = {};
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            // Once the deadline has passed, left is 0 and the wait becomes a poll: a report
            // already queued is still taken, otherwise the read times out.
            const unsigned left = now < deadline ? static_cast<unsigned>(deadline - now) : 0;
            const int result = overlapped(left, [&](OVERLAPPED* ov) {
                return ReadFile(handle_, buffer, kReportSize, nullptr, ov);
            });
            if (result != kIoOk) return result;
            if (buffer[0] == kReplyReportId) break;
            // Checked after each skipped report, so a steady stream of other reports ends in
            // kIoTimeout rather than looping with zero-millisecond waits.
            if (GetTickCount64() >= deadline) return kIoTimeout;
        }
        // report is written only on success, so a timeout or failure leaves the caller's buffer
        // untouched.
        std::memcpy(report, buffer, kReportSize);
        return kIoOk;
    }

private:
    // Starts one operation and waits for it; a pending one is cancelled when the wait ends
    // without it, so the buffer is never written after we return.
    template <typename Start>
    int overlapped(unsigned timeoutMs, Start start) {
        OVERLAPPED ov = {};
        // A manual-reset event, created unsignalled for this one operation; the request signals it
        // when it completes.
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (ov.hEvent == nullptr) return kIoFailed;
        int result = kIoOk;
        // FALSE with ERROR_IO_PENDING means the request is queued. TRUE means it finished at once
        // and has already signalled the event. Both cases go on to the wait.
        if (!start(&ov) && GetLastError() != ERROR_IO_PENDING) {
            result = kIoFailed;
        } else {
            DWORD wait = WaitForSingleObject(ov.hEvent, timeoutMs);
            DWORD transferred = 0;
            // With the last argument FALSE this does not wait again; it only collects the outcome,
            // so a request that completed with an error becomes kIoFailed.
            if (wait == WAIT_OBJECT_0 && GetOverlappedResult(handle_, &ov, &transferred, FALSE)) {
                result = kIoOk;
            } else {
                // Only an expired wait is kIoTimeout; a failed wait, or a completed request that
                // reports failure, is kIoFailed.
                result = wait == WAIT_TIMEOUT ? kIoTimeout : kIoFailed;
                CancelIo(handle_);
                // Let the cancelled request finish before its buffer and event go away.
                GetOverlappedResult(handle_, &ov, &transferred, TRUE);
            }
        }
        CloseHandle(ov.hEvent);
        return result;
    }

    std::string path_;
    HANDLE handle_;
    PHIDP_PREPARSED_DATA preparsed_;
    HidInterfaceInfo info_;
};

class Win32Backend : public HidBackend {
public:
    // Appends the device path of each present interface of the HID class and keeps any paths
    // already in the vector.
    bool listInterfaces(std::vector<std::string>& paths) override {
        GUID hidGuid;
        HidD_GetHidGuid(&hidGuid);
        HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return false;
        bool ok = true;
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA data = {};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &data)) {
                // Any other failure skips this index and tries the next; only ERROR_NO_MORE_ITEMS
                // ends the walk normally.
                if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
                continue;
            }
            DWORD needed = 0;
            // This first call, with no buffer, only asks for the size; its expected failure is
            // ignored and needed carries the answer.
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
            // A size too small for even the fixed part of the detail structure ends the walk as a
            // failure, keeping the paths appended so far.
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
                ok = false;
                break;
            }
            std::vector<std::uint8_t> buffer(needed);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
            // cbSize is the size of the fixed structure, not of the whole buffer, as SetupAPI
            // requires.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr)) {
                ok = false;
                break;
            }
            paths.emplace_back(detail->DevicePath);
        }
        // Every failure inside the loop breaks rather than returns, so the set is destroyed on
        // every path out.
        SetupDiDestroyDeviceInfoList(set);
        return ok;
    }

    bool probe(const std::string& path) override {
        HANDLE h = openPath(path, 0, 0);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }

    std::unique_ptr<HidConnection> open(const std::string& path) override {
        // Opened without FILE_FLAG_OVERLAPPED; reopenForAsyncIo later replaces this handle with an
        // overlapped one.
        HANDLE h = openPath(path, GENERIC_READ | GENERIC_WRITE, 0);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        HIDD_ATTRIBUTES attributes = {};
        attributes.Size = sizeof attributes;
        HIDP_CAPS caps = {};
        // Each failure releases what was already acquired: only the handle here, and both the
        // handle and the preparsed data below.
        if (!HidD_GetPreparsedData(h, &preparsed)) {
            CloseHandle(h);
            return nullptr;
        }
        if (!HidD_GetAttributes(h, &attributes) || HidP_GetCaps(preparsed, &caps) != HIDP_STATUS_SUCCESS) {
            HidD_FreePreparsedData(preparsed);
            CloseHandle(h);
            return nullptr;
        }
        HidInterfaceInfo info;
        info.vendorId = attributes.VendorID;
        info.productId = attributes.ProductID;
        info.versionNumber = attributes.VersionNumber;
        info.usagePage = caps.UsagePage;
        info.usage = caps.Usage;
        // The connection takes over h and preparsed and frees both when it is destroyed.
        return std::make_unique<Win32Connection>(path, h, preparsed, info);
    }
};

}  // namespace

std::unique_ptr<HidBackend> createHidBackend() { return std::make_unique<Win32Backend>(); }

}  // namespace zapload
