#!/usr/bin/env bash
# Proves the plug-in's editor in Audacity 3, on a private X server: Audacity finds the
# plug-in on VST_PATH; as a realtime effect of a track holding a tone, its dialog shows the
# editor; after a drag on the VOLUME knob in the editor, the tone Audacity exports through
# the effect matches the offline host's rendering at the volume the drag gave (0.2) and not
# the one at the starting volume (0.5). Audacity hands an editor's value to the effect that
# processes only when the editor reports it on Audacity's own GUI thread.
#
#   run.sh VSTHOST PLUGIN.so NAME
#     VSTHOST  the offline host (tools/host/vsthost)
#     NAME     the name Audacity gives the plug-in (its effect name, else the file name)
#
# Exit status: 0 proven; 77 skipped (Audacity is not installed, or another Audacity of this
# user runs: the script pipe, /tmp/audacity_script_pipe.*.UID, is one per user); 1 failed.
# Audacity's configuration, projects and the X server's socket live in a temporary folder,
# removed at the end; the programs started here are stopped by their process ids.
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 VSTHOST PLUGIN.so NAME" >&2
  exit 1
fi
vsthost=$1 plugin=$2 name=$3
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v audacity >/dev/null; then
  echo "SKIPPED: Audacity is not installed; tools/install-deps.sh installs it"
  exit 77
fi
for tool in Xvfb xdotool xwininfo identify sox python3; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done
if pgrep -u "$(id -u)" -x audacity >/dev/null; then
  echo "SKIPPED: another Audacity of this user runs, and its script pipe would be shared"
  exit 77
fi
module=/usr/lib/audacity/modules/mod-script-pipe.so
[ -f "$module" ] || { echo "FAIL: Audacity's script module is missing ($module)"; exit 1; }
[ -f "$plugin" ] || { echo "FAIL: no plug-in at $plugin"; exit 1; }
plugin=$(cd "$(dirname "$plugin")" && pwd)/$(basename "$plugin")
panel=$(identify -format '%wx%h' "$(dirname "$plugin")/resources/background.png") ||
  { echo "FAIL: the plug-in's panel picture is missing"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vkr-audacity.XXXXXX")
xvfb_pid= audacity_pid=
stop() { # pid
  [ -n "$1" ] || return
  kill "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  stop "$audacity_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# KEEP_SCREEN=FILE.png keeps a picture of the screen at a failure.
fail() {
  echo "FAIL: $*"
  [ -n "${KEEP_SCREEN:-}" ] && [ -n "${DISPLAY:-}" ] && import -window root "$KEEP_SCREEN"
  echo "--- Audacity's output (end):"; tail -n 20 "$work/audacity.log" 2>/dev/null
  exit 1
}
pipe() { python3 "$here/pipe.py" "$@" >>"$work/pipe.log" || fail "the script pipe: $(tail -n 1 "$work/pipe.log")"; }
# Waits up to 30 s for a window whose title is exactly $1; prints its id.
window() {
  for _ in $(seq 150); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# A private X server of Audacity's usual size.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb does not start"
export DISPLAY=:$(cat "$work/display")

# Audacity's folders in here. It takes its script module only once its first start has
# written its own preferences: a first start, stopped when its window is up, then the module
# switched on.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME/audacity" "$work/projects"
cfg=$XDG_CONFIG_HOME/audacity/audacity.cfg
printf '[Directories]\nTempDir=%s\n' "$work/projects" >"$cfg"
# Audacity makes its script pipe anew when it starts: a client that opened an old one would
# wait forever. No Audacity of this user runs, so old ones are nobody's.
pipes=/tmp/audacity_script_pipe
start_audacity() {
  rm -f "$pipes.to.$(id -u)" "$pipes.from.$(id -u)"
  VST_PATH=$(dirname "$plugin") audacity >"$work/audacity.log" 2>&1 &
  audacity_pid=$!
  window "Welcome to Audacity!" >/dev/null || fail "Audacity does not start"
}
start_audacity
stop "$audacity_pid"
audacity_pid=
rm -rf "$work/projects"/* # else the next start offers to recover them
grep -q '^mod-script-pipe=[0-9]*$' "$cfg" || fail "Audacity's first start did not list its script module"
sed -i 's/^mod-script-pipe=[0-9]*$/mod-script-pipe=1/' "$cfg"
start_audacity
sleep 1
pipe "Help: Command=Help"

sox -r 44100 -c 2 -n -b 32 -e floating-point "$work/tone.wav" synth 3 sine 440 remix 1v0.5 2v0.25 ||
  fail "sox cannot make the tone"
pipe "Import2: Filename=$work/tone.wav" "SelectAll:"
main=$(window tone) || fail "Audacity shows no window for the tone"

# The track's realtime effects: its Effects button opens their panel, whose Add effect button
# lists the effects by maker; the plug-in's maker comes last before "Get more effects...".
# Its entry in the panel opens its dialog. (Places in the project window's coordinates.)
xdotool mousemove --window "$main" 52 166 click 1 sleep 1.5 \
  mousemove --window "$main" 127 146 click 1 sleep 1.5 key Up sleep 0.3 key Up sleep 0.3 key Right sleep 0.5 key Return
sleep 2
xdotool mousemove --window "$main" 132 156 click 1
dialog=$(window "$name - tone") || fail "Audacity shows no dialog '$name - tone' for the plug-in"
editor=
for _ in $(seq 50); do
  editor=$(xwininfo -tree -id "$dialog" | awk -v size=" $panel+0+0 " 'index($0, size) { print $1; exit }')
  [ -n "$editor" ] && break
  sleep 0.2
done
[ -n "$editor" ] || fail "the dialog holds no editor window of $panel"

# VOLUME (its knob spans 235,192 to 305,262) dragged 60 pixels down: 0.5 - 60/200. Audacity
# exports the track through its realtime effects.
xdotool mousemove --window "$editor" 270 227 mousedown 1 sleep 0.1 \
  mousemove --window "$editor" 270 247 sleep 0.1 mousemove --window "$editor" 270 267 sleep 0.1 \
  mousemove --window "$editor" 270 287 sleep 0.1 mouseup 1
sleep 1
pipe "SelectAll:" "Export2: Filename=$work/audacity.wav NumChannels=2"

for v in 0.2 0.5; do
  "$vsthost" -q "$plugin" "$work/tone.wav" "$work/offline-$v.wav" Vol=$v ||
    fail "the offline host cannot render the tone at Vol=$v"
done
# RMS of a channel over the last two of the three seconds.
rms() { sox "$1" -n trim 1 remix "$2" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
db() { awk -v a="$1" -v b="$2" 'BEGIN { if (!(a > 1e-6) || !(b > 1e-6)) print 999; else print 20 * log(a / b) / log(10) }'; }
for channel in 1 2; do
  a=$(rms "$work/audacity.wav" $channel)
  moved=$(rms "$work/offline-0.2.wav" $channel)
  start=$(rms "$work/offline-0.5.wav" $channel)
  echo "channel $channel RMS: Audacity $a, offline host at Vol=0.2 $moved, at Vol=0.5 $start"
  awk -v d="$(db "$moved" "$start")" 'BEGIN { exit !(d < -3) }' ||
    fail "the drag's volume is too close to the starting one to tell them apart"
  awk -v d="$(db "$a" "$moved")" 'BEGIN { exit !(d < 0.1 && d > -0.1) }' ||
    fail "channel $channel differs from the offline host at Vol=0.2 by $(db "$a" "$moved") dB"
done
echo "Audacity proved the editor of $name"
