#!/usr/bin/env bash
# Makes the release: the Windows programs update.exe and zapload4.exe side by side in one
# folder, and a zip of that folder.
#
#   scripts/release.sh [OUTPUT_DIR]      (default: release/ in the repository)
#
# Builds the windows preset first. Only the shipped programs go in: no test build, no
# virtual HID backend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/release}" && cd "${1:-$root/release}" && pwd)
name=quorlin-update-1.0.0.1
build="$root/build/windows"

cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -j2 --target update zapload4

folder="$out/$name"
rm -rf "$folder" "$folder.zip"
mkdir -p "$folder"
cp "$build/updater/update.exe" "$build/flasher/zapload4.exe" "$folder/"

# Standalone: every import must be a DLL that Windows itself provides.
system_dlls='^(kernel32|user32|gdi32|comctl32|comdlg32|setupapi|hid|msvcrt|advapi32|shell32|ole32|ws2_32)\.dll$'
for exe in "$folder"/*.exe; do
  while read -r dll; do
    echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" ||
      { echo "release: $(basename "$exe") imports $dll, which Windows does not provide" >&2; exit 1; }
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
done

(cd "$out" && zip -q -r -X "$name.zip" "$name")
echo "release: $folder"
ls -l "$folder"
echo "release: $out/$name.zip"
