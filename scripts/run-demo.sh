#!/usr/bin/env bash
# Installs what is missing, builds the program folder build/Corvane and starts the workstation in it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/ensure-packages.sh"
build="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
folder="$build/Corvane"
if [ ! -x "$folder/Ardmoor" ]; then
  echo "The workstation program is not built yet: $folder/Ardmoor is missing." >&2
  exit 1
fi
[ -f "$folder/data/i.cod" ] || "$build/tools/MakeDemoIdentity" "$top/tools/demo/identity.xml" "$folder"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the workstation under Xvfb on :99."
  Xvfb :99 >/dev/null 2>&1 &
  export DISPLAY=:99
  sleep 1
fi
exec "$folder/Ardmoor"
