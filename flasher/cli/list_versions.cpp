#include "list_versions.h"

#include "../hid/hid_manager.h"
#include "../protocol/frames.h"
#include "../base/messages.h"

namespace zapload {

int listVersions(const FlasherSettings& settings, HidBackend& backend, Console& console) {
    if (!settings.firmwarePath.empty()) console.error(kMsgRAndF);
    CHidManager manager(backend, settings);
    manager.refresh();
    if (manager.deviceCount == 0) {
        console.error("%s", kMsgNoDevice);
        return 0;
    }
    int printed = 0;
    char model[64] = {};
    char version[64] = {};
    for (HidDeviceEntry* e = manager.head; e != nullptr; e = e->next) {
        e->modelByte = 0xAA;
        if (readVersion(*e, model, version) != kIoOk) continue;
        console.error(kMsgVersion, version);
        ++printed;
    }
    return printed;
}

}  // namespace zapload
