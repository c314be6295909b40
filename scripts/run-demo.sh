#!/usr/bin/env bash
# Installs what is missing, builds the program folder build/Corvane and starts the workstation in it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/ensure-packages.sh"
build="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what the program folder needs: the programs, the delivered files and templates, the demo tools.
cmake --build "$build" -j"$(nproc)" --target demo_folder
exec bash "$top/scripts/demo-folder.sh" "$build"
