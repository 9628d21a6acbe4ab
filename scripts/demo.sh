#!/usr/bin/env bash
# The main job, from a fresh machine: installs what is needed, builds, starts a simulated
# keyboard that asks for its bootloader, flashes a 128 KiB sample firmware to it with the
# flasher (progress on the terminal), then reads its version back.
#   scripts/demo.sh           the Linux flasher
#   scripts/demo.sh --wine    the Windows flasher, zapload4-virtual.exe under Wine
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
wine=no
[ "${1:-}" = "--wine" ] && wine=yes

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j2 --target virtual-keyboard zapload4-virtual
flasher=(build/native/flasher/zapload4-virtual)
if [ $wine = yes ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j2 --target zapload4-virtual
  flasher=(scripts/wine-run.sh build/windows/flasher/zapload4-virtual.exe)
fi

work=$(mktemp -d)
kb_pid=
cleanup() { [ -n "$kb_pid" ] && kill "$kb_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# A sample firmware: 128 KiB whose information block names the keyboard's model.
python3 -c "
import sys; sys.path.insert(0, 'tests/e2e')
from harness import raw_image
open('$work/korvel-sample.bin', 'wb').write(raw_image(128 * 1024))"
fw=$work/korvel-sample.bin
[ $wine = yes ] && fw="Z:$fw"

build/native/tools/virtual-keyboard/virtual-keyboard --port-file "$work/port" --switch-needed \
  --version 1.00 --new-version 1.01 --save-image "$work/received.bin" &
kb_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
export ZAPLOAD_VIRTUAL_HID=127.0.0.1:$(cat "$work/port")

echo "== zapload4 -f korvel-sample.bin -dv 6c1d -dp 5200 -bv 6c1d -bp 5201"
"${flasher[@]}" -f "$fw" -dv 6c1d -dp 5200 -bv 6c1d -bp 5201
sleep 1.5   # the keyboard restarts into its new firmware
echo "== zapload4 -r -dv 6c1d -dp 5200"
"${flasher[@]}" -r -dv 6c1d -dp 5200
kill "$kb_pid"; wait "$kb_pid" 2>/dev/null || true; kb_pid=
if cmp -s "$work/received.bin" "${fw#Z:}"; then
  echo "== the keyboard received the whole image ($(stat -c %s "$work/received.bin") bytes)"
else
  echo "== the image the keyboard received differs"; exit 1
fi
