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
# A few issued conclusions, so that a synchronisation has days to upload; DEMO_EMPTY=1 leaves a
# new database empty (the import of central-database data fills only an empty one).
[ -f "$folder/data/Corvane.sqb" ] || [ "${DEMO_EMPTY:-}" = 1 ] || "$build/tools/MakeDemoConclusions" "$folder"

# The demo central server, on the port of the demo identity's address; the workstation trusts
# its test CA through the program folder's Corvane.ini.
server_dir="$build/demo-server"
mkdir -p "$server_dir"
rm -f "$server_dir/port"
python3 "$top/tools/central_server/central_server.py" --work "$server_dir" --demo --program-folder "$folder" \
  --port-file "$server_dir/port" >"$server_dir/server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 150); do
  [ -s "$server_dir/port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "The demo central server did not start (is its port taken?):" >&2
    cat "$server_dir/server.log" >&2
    exit 1
  fi
  sleep 0.2
done
if [ ! -s "$server_dir/port" ]; then
  echo "The demo central server did not come up; see $server_dir/server.log." >&2
  exit 1
fi
ca="$server_dir/ca.pem"
if grep -q '^ExtraCAFile=' "$folder/Corvane.ini"; then
  sed -i "s|^ExtraCAFile=.*|ExtraCAFile=$ca|" "$folder/Corvane.ini"
else
  printf '\n[Network]\nExtraCAFile=%s\n' "$ca" >>"$folder/Corvane.ini"
fi
echo "Demo central server: https://127.0.0.1:$(cat "$server_dir/port")/ (requests in $server_dir/requests.jsonl)."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the workstation under Xvfb on :99."
  Xvfb :99 >/dev/null 2>&1 &
  export DISPLAY=:99
  sleep 1
fi
"$folder/Ardmoor"
