/*
 * Runs one invocation. With no arguments it prints the help and still goes on to an update with
 * default settings. Otherwise the options fill the settings, and -r lists versions instead of
 * updating.
 */
#include "zapload_main.h"

#include "../base/flasher_settings.h"
#include "list_versions.h"
#include "options.h"
#include "run_update.h"

namespace zapload {

int zaploadMain(int argc, const char* const* argv, HidBackend& backend, Console& console,
                Clock& clock) {
    FlasherSettings settings;
    bool list = false;
    if (argc <= 1) {
        printHelp(console);
    } else {
        list = parseOptions(argc, argv, settings, console).listVersions;
    }
    if (list) return listVersions(settings, backend, console) > 0 ? 0 : 1;
    return runUpdate(settings, backend, console, clock) ? 0 : 1;
}

}  // namespace zapload
