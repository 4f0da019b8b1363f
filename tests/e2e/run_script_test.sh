#!/usr/bin/env bash
# The run command on a machine without a display and without a service address: it starts a Vexmira
# Cloud server with a demo account whose password it prints (and which signs in), starts Vexmira on a
# virtual display pointed at that server, and prints the command that drives it. That command, run as from another terminal (none of the run's environment),
# must reach the running instance: `--shot` is handed over (the client ends at once and the instance
# shows its overlay), and `--quit` ends the instance and with it the run command.
# Usage: run_script_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
work=$(mktemp -d)
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill -- "-$run_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home"

# A session of its own, so everything it started can be stopped together.
env -u DISPLAY -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u VEXMIRA_SITE HOME="$work/home" \
  VEXMIRA_RUN_BUILD="$build" VEXMIRA_RUN_PORT=0 \
  setsid "$source_dir/scripts/run" >"$work/run.log" 2>&1 &
run_pid=$!

command=
for _ in $(seq 1 600); do
  command=$(sed -n 's/^run: to drive it: *//p' "$work/run.log")
  [ -n "$command" ] && break
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$command" ] || { echo "the run command printed no command to drive it:"; cat "$work/run.log"; exit 1; }
echo "printed: $command"
case $command in *" --shot") ;; *) echo "the printed command does not end in --shot"; exit 1 ;; esac
display=$(printf '%s\n' "$command" | sed -n 's/^DISPLAY=\([^ ]*\) .*/\1/p')

# The server it started, with its data under the user's data folder, and the demo account it made.
for _ in $(seq 1 600); do
  grep -q '^run: sign in as demo / ' "$work/run.log" && break
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
site=$(sed -n 's/^run: no service address configured; using the Vexmira Cloud server at \([^ ]*\) .*/\1/p' "$work/run.log")
password=$(sed -n 's|^run: sign in as demo / ||p' "$work/run.log")
[ -n "$site" ] && [ -n "$password" ] || { echo "the run command started no server:"; cat "$work/run.log"; exit 1; }
[ -s "$work/home/.local/share/vexmira-cloud/vexmira-cloud.db" ] || { echo "no data folder under the user's data folder"; exit 1; }
token=$(curl -sS -H 'Content-Type: application/json' -d "{\"username\":\"demo\",\"password\":\"$password\"}" \
          "$site/v1/auth/login" | jq -r '.session_token // empty')
[ -n "$token" ] || { echo "demo / $password does not sign in at $site"; exit 1; }
echo "server: $site, demo signs in"

# "Another terminal": a shell with only a search path and the home folder.
from_terminal() { env -i PATH="$PATH" HOME="$work/home" bash -c "$1"; }

# The instance is ready once its icon docked in the tray host's panel (a window of the program nested
# below the panel's), which comes after its socket listens.
docked=
for _ in $(seq 1 600); do
  tree=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null || true)
  if printf '%s\n' "$tree" | awk '/"panel"/ { panel = 1 } panel && /"Vexmira": \("vexmira"/ { found = 1 } END { exit !found }'; then
    docked=1
    break
  fi
  sleep 0.1
done
[ -n "$docked" ] || { echo "the tray icon never docked"; cat "$work/run.log"; exit 1; }

# A client that reaches the instance ends at once; one that found none would start a second instance
# and keep running.
from_terminal "$command" &
client=$!
for _ in $(seq 1 300); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$client" 2>/dev/null; then
  kill "$client"
  echo "the printed command did not reach the running instance (it started a program of its own)"
  exit 1
fi
wait "$client" || { echo "the printed command failed"; exit 1; }

# The instance took the word: its overlay covers the virtual display.
overlay=
for _ in $(seq 1 300); do
  geometries=$(DISPLAY=$display xdotool search --onlyvisible --classname '^vexmira$' 2>/dev/null |
                 while read -r id; do DISPLAY=$display xdotool getwindowgeometry "$id"; done || true)
  if [[ $geometries == *"Geometry: 1920x1080"* ]]; then
    overlay=1
    break
  fi
  sleep 0.1
done
[ -n "$overlay" ] || { echo "no overlay after the printed --shot"; exit 1; }

from_terminal "${command% --shot} --quit"
for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$run_pid" 2>/dev/null; then
  echo "--quit with the printed environment did not end the run command"
  exit 1
fi
run_pid=
# The server went with it.
if curl -s -o /dev/null --max-time 5 "$site/"; then echo "the server still answers after the run ended"; exit 1; fi
echo "the printed command reached the running instance"
