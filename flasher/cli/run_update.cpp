#include "run_update.h"

#include <new>
#include <string>
#include <system_error>

#include "../base/messages.h"
#include "../image/firmware_loader.h"
#include "../protocol/update_driver.h"

namespace zapload {

bool runUpdate(FlasherSettings& settings, HidBackend& backend, Console& console, Clock& clock) {
    settings.image.imageLength = 0;
    settings.image.protocolMask = 0;
    FirmwareInfo info;
    // Running out of memory or of threads while loading is a file that could not be loaded.
    bool loaded = false;
    try {
        const std::string path = settings.firmwarePath;
        loaded = loadFirmware(path, info, settings.image, console);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    if (!loaded) return endFailed(settings, console, kMsgInvalidFile);
    return driveUpdate(settings, info.modelName, backend, console, clock);
}

}  // namespace zapload
