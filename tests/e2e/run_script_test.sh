#!/usr/bin/env bash
# The run command on a machine without a display: it starts Vexmira on a virtual display and prints the
# command that drives it. That command, run as from another terminal (none of the run's environment),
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
env -u DISPLAY -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY HOME="$work/home" VEXMIRA_RUN_BUILD="$build" \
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
echo "the printed command reached the running instance"
