#include "zapload_main.h"

int main(int argc, char** argv) {
    zapload::setChineseLocale();
    auto backend = zapload::createHidBackend();
    return zapload::zaploadMain(argc, argv, *backend, zapload::standardConsole(),
                                zapload::systemClock());
}
