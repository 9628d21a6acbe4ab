#!/usr/bin/env bash
# Every test, from a fresh machine: installs what is needed, builds the Linux, Windows and
# sanitizer builds, and runs every tier (unit, end to end, window, guest kernel, fuzz smoke) and
# the reproducible-release check.
# Goes on after a failing stage and exits non-zero if any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh || exit 1

failed=()
stage() {
  local name=$1; shift
  echo "==== $name"
  local start=$SECONDS
  if "$@"; then
    echo "==== $name: passed ($((SECONDS - start)) s)"
  else
    echo "==== $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j2 && ctest --preset "$1"
}

stage "Linux build and tests" preset native
stage "Windows build and tests under Wine" preset windows
stage "Sanitizer build and tests" preset sanitize
stage "Release built twice, compared byte for byte" bash tests/release/reproducible.sh
# Needs qemu and Wine: without them it fails saying which is missing.
stage "Kernel HID device in a QEMU guest: zapload4, zapload4.exe and update.exe" python3 scripts/guest/run-tests.py
stage "Fuzz smoke run" bash scripts/fuzz.sh --smoke

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All tests passed."
