"""A shipped Windows program must run on a clean Windows: it may import system DLLs only, never
the toolchain's C++ runtime, libgcc or winpthread."""
import re
import subprocess
import sys

SYSTEM = {'kernel32.dll', 'user32.dll', 'gdi32.dll', 'advapi32.dll', 'shell32.dll', 'comdlg32.dll',
          'comctl32.dll', 'ole32.dll', 'oleaut32.dll', 'msvcrt.dll', 'hid.dll', 'setupapi.dll',
          'ws2_32.dll', 'shlwapi.dll', 'uxtheme.dll', 'version.dll', 'ucrtbase.dll'}
ok = True
for exe in sys.argv[1:]:
    dump = subprocess.run(['x86_64-w64-mingw32-objdump', '-p', exe], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    dlls = sorted({m.lower() for m in re.findall(r'DLL Name: (\S+)', dump)})
    others = [d for d in dlls if d not in SYSTEM and not d.startswith('api-ms-win-')]
    print(f'{exe}: imports {", ".join(dlls)}')
    if others or not dlls:
        print(f'FAIL {exe}: imports beyond the system: {others}')
        ok = False
sys.exit(0 if ok else 1)
