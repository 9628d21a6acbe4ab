#include "device_lock.h"
#include "zapload_main.h"

int main(int argc, char** argv) {
    zapload::setChineseLocale();
    // Before anything else: a run that cannot have the devices to itself touches none.
    if (!zapload::lockDevices()) {
        zapload::standardConsole().error("Error: Another zapload is already running\n");
        return 1;
    }
    auto backend = zapload::createHidBackend();
    return zapload::zaploadMain(argc, argv, *backend, zapload::standardConsole(),
                                zapload::systemClock());
}
