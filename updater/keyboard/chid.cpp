#include "chid.h"

#include "hid_platform.h"

int g_KeyboardFound = 0;

CHid::CHid() = default;

CHid::~CHid() {
    if (m_DevNotify != nullptr) {
        keyboard::unregisterHidNotification(m_DevNotify);
    }
}

int CHid::Detect() {
    std::unique_ptr<updater::OpenHidInterface> device;
    const int found = FindDevice(device);
    // Once per CHid, after the first enumeration; a failed registration is not retried.
    if (m_Registered == 0) {
        RegisterNotification();
        m_Registered = 1;
    }
    device.reset();  // no handle stays open after detection
    return found;
}

int CHid::FindDevice(std::unique_ptr<updater::OpenHidInterface>& device) {
    device = updater::findKeyboard(keyboard::hidInterfaces(), m_DevicePath, g_KeyboardFound);
    return device ? 1 : 0;
}

int CHid::RegisterNotification() {
    m_DevNotify = keyboard::registerHidNotification(m_NotifyWindow);
    return m_DevNotify != nullptr ? 1 : 0;
}
