/*
 * Prints on standard error the firmware version that each matching device reports. listVersions
 * wraps listAll so that a std::bad_alloc or std::system_error ends the listing with one message
 * and -1 instead of an exception.
 */
#include "list_versions.h"

#include <new>
#include <system_error>

#include "../hid/hid_manager.h"
#include "../protocol/frames.h"
#include "../base/messages.h"

namespace zapload {

namespace {

int listAll(const FlasherSettings& settings, HidBackend& backend, Console& console) {
    if (!settings.firmwarePath.empty()) console.error(kMsgRAndF);
    CHidManager manager(backend, settings);
    manager.refresh();
    if (manager.deviceCount == 0) {
        console.error("%s", kMsgNoDevice);
        // With no device the result is 0, the same count a caller sees when no device answers.
        return 0;
    }
    int printed = 0;
    char model[64] = {};
    char version[64] = {};
    for (HidDeviceEntry* e = manager.head; e != nullptr; e = e->next) {
        e->modelByte = 0xAA;
        // A device that gives no version is passed over. The count then decides whether the
        // no-answer line follows.
        if (readVersion(*e, model, version) != kIoOk) continue;
        console.error(kMsgVersion, printableText(version).c_str());
        ++printed;
    }
    if (printed == 0) console.error("%s", kMsgNoAnswerVersion);
    return printed;
}

}  // namespace

int listVersions(const FlasherSettings& settings, HidBackend& backend, Console& console) {
    // Every message before ends its line, so the failure line stands on one of its own.
    try {
        return listAll(settings, backend, console);
    } catch (const std::bad_alloc&) {
        console.error("%s", kMsgOutOfMemory);
    } catch (const std::system_error&) {
        console.error("%s", kMsgNoThread);
    }
    return -1;
}

}  // namespace zapload
