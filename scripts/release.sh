#!/usr/bin/env bash
# Makes the release: the Windows programs update.exe and zapload4.exe side by side in one
# folder with a SHA256SUMS of its files, and a zip of that folder. Prints the zip's SHA-256.
#
#   scripts/release.sh [--build-dir DIR] [--allow-dirty] [OUTPUT_DIR]
#
#   OUTPUT_DIR     where the folder and the zip go (default: release/ in the repository)
#   --build-dir    the build folder (default: build/release); it is emptied first
#   --allow-dirty  build a tree with uncommitted changes (for trying the release out)
#
# The same commit gives the same bytes wherever and whenever it is built, given the same
# Debian packages: every build starts from an empty build folder, the paths of the source and
# build folders are mapped to fixed names, the linker writes no time stamp, and the zip's order,
# times and attributes are fixed. The only time used is SOURCE_DATE_EPOCH, which defaults to the
# last commit's date. Only the shipped programs go in: no test build, no virtual HID backend.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
name=quorlin-update-1.0.0.1

usage() { sed -n '5,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build="$root/build/release"
allow_dirty=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    -h|--help) usage ;;
    -*) echo "release: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage

# The commit being released: its date is the release's only time.
in_git=0
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  in_git=1
fi
if [ $in_git = 1 ] && [ $allow_dirty = 0 ] &&
   [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "release: the tree has uncommitted changes, so the release would not be the commit's;" \
       "commit them (or pass --allow-dirty to try the release out)" >&2
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  [ $in_git = 1 ] ||
    { echo "release: $root is not a git checkout; set SOURCE_DATE_EPOCH to the commit's date" >&2; exit 1; }
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# Nothing below may depend on the caller's zone, language or file mode mask.
export TZ=UTC LC_ALL=C
umask 022

# A fresh build folder every time, so that no earlier configuration or object leaks in. Only a
# folder that is empty or holds a CMake build is ever emptied.
if [ -e "$build" ]; then
  if [ -n "$(ls -A "$build")" ] && [ ! -f "$build/CMakeCache.txt" ]; then
    echo "release: $build is neither empty nor a build folder; not emptying it" >&2
    exit 1
  fi
  rm -rf "$build"
fi
mkdir -p "$build"
build=$(cd "$build" && pwd -P)
out=$(mkdir -p "${1:-$root/release}" && cd "${1:-$root/release}" && pwd)

# cmake/reproducible-release.cmake maps the source and build folders to fixed names and keeps
# the link time out of the programs; the presets' test builds never use it.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_PROJECT_INCLUDE="$root/cmake/reproducible-release.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZAPLOAD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target update zapload4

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

(cd "$folder" && sha256sum -- *.exe > SHA256SUMS)
python3 "$root/scripts/release_zip.py" "$folder.zip" "$folder"
touch -h -d "@$SOURCE_DATE_EPOCH" "$folder"/* "$folder" "$folder.zip"

echo "release: $folder (files dated $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"
ls -l "$folder"
echo "release: $folder.zip"
echo "release: SHA-256 $(sha256sum "$folder.zip" | cut -d' ' -f1)"
