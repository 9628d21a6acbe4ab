// Stands in for zapload4.exe in the window tests: a flasher that hangs from its start, never
// printing anything and never ending, whatever it is asked to do.
#include <windows.h>

int main() {
    for (;;) {
        ::Sleep(INFINITE);
    }
}
