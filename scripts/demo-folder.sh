#!/usr/bin/env bash
# Starts the workstation of the built demo program folder BUILD/Corvane with the demo central
# server, and ends when no workstation of the folder runs any more: the server stays up across
# an update, while the installer waits for the workstation to end and starts it again.
#   bash scripts/demo-folder.sh BUILD
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: demo-folder.sh BUILD}" && pwd -P)
if [ ! -x "$build/Corvane/Ardmoor" ]; then
  echo "The workstation program is not built yet: $build/Corvane/Ardmoor is missing." >&2
  exit 1
fi
# The folder as the system names the running programs' files (links resolved).
folder=$(cd "$build/Corvane" && pwd -P)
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
xvfb_pid=""
trap 'kill "$server_pid" 2>/dev/null || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "No display: starting the workstation under Xvfb on :99."
  Xvfb :99 >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:99
  sleep 1
fi

# True while a workstation or the installer of this folder runs (an installer about to start
# the workstation again counts; a program file replaced by an update reads "(deleted)").
folder_programs_run() {
  local exe target
  for exe in /proc/[0-9]*/exe; do
    target=$(readlink "$exe" 2>/dev/null) || continue
    target=${target% (deleted)}
    case "$target" in
      "$folder/Ardmoor" | "$folder/Kessly") return 0 ;;
    esac
  done
  return 1
}

status=0
"$folder/Ardmoor" || status=$?
# A look through /proc is not one instant: the installer may start the workstation and end while
# a look passes them by. Only two looks in a row that find none mean that none runs.
missed=0
while [ "$missed" -lt 2 ]; do
  if folder_programs_run; then missed=0; else missed=$((missed + 1)); fi
  [ "$missed" -ge 2 ] || sleep 1
done
exit "$status"
