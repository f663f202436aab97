#!/usr/bin/env bash
# Runs the LV2 bundle in jalv, Debian's LV2 host for JACK, on JACK's dummy driver, and proves
# that a control set from outside reaches the plug-in: a metronome plays into the left input
# only, so the right output is silent in stereo mode and carries the left channel in mono
# mode; the right output is recorded before and after the Stereo control is set.
#
#   jalv.sh console BUNDLE_FOLDER           jalv's console host: its ports appear (jack_lsp),
#                                           and "set stereo 1" typed into its console
#   jalv.sh window BUNDLE_FOLDER PICTURES SHOT
#                                           jalv.gtk3 shows the plug-in's own window on a
#                                           private X server (Xvfb): a screenshot is saved to
#                                           SHOT, a part of the panel without controls must
#                                           equal the background picture from PICTURES, the
#                                           oversampling switch must show the 4x that jalv
#                                           sets (-c) and sends to the window as a port event,
#                                           and a click (xdotool) on the MODE toggle must move it
#
# Exit status: 0 proven, 1 failed. Everything runs in a temporary folder removed at the end;
# the JACK server, X server and clients started here are stopped by their process ids.
set -uo pipefail

mode=${1:-} bundle=${2:-}
case "$mode" in
  console) [ $# -eq 2 ] || { echo "usage: $0 console BUNDLE_FOLDER" >&2; exit 1; } ;;
  window) [ $# -eq 4 ] || { echo "usage: $0 window BUNDLE_FOLDER PICTURES SHOT" >&2; exit 1; }
          pictures=$3 shot=$4 ;;
  *) echo "usage: $0 console|window BUNDLE_FOLDER ..." >&2; exit 1 ;;
esac
uri=urn:velkorworks:vkr-preamp
tools=(jackd jack_wait jack_lsp jack_connect jack_metro jack_rec sox)
[ "$mode" = console ] && tools+=(jalv) || tools+=(jalv.gtk3 Xvfb xdotool xwininfo import compare convert)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done
[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no bundle at $bundle"; exit 1; }
bundle=$(cd "$bundle" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vkr-jalv.XXXXXX")
# shellcheck source=../host/jack-server.sh
. "$(dirname "$0")/../host/jack-server.sh"
client=vkrlv2
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  jack_server_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log"):"; tail -n 30 "$log"; }; done
  exit 1
}

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache LV2_PATH=$(dirname "$bundle")
mkdir -p "$HOME"
jack_server_start vkr-lv2-test-$$ "$work/jackd.log" || fail "the JACK server does not start"

if [ "$mode" = window ]; then
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  exec 5>&-
  [ -s "$work/display" ] || fail "Xvfb does not start"
  export DISPLAY=:$(cat "$work/display")
  jalv.gtk3 --no-menu --jack-name "$client" -x -c oversampling=1 "$uri" >"$work/jalv.log" 2>&1 &
  pids+=($!)
else
  mkfifo "$work/console"
  jalv -n "$client" -x "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
  pids+=($!)
  exec 3>"$work/console"
fi

# Its four audio ports appear under the client's name.
ports=
for _ in $(seq 100); do
  ports=$(jack_lsp 2>/dev/null | grep "^$client:" | sort | tr '\n' ' ')
  [ "$ports" = "$client:in_l $client:in_r $client:out_l $client:out_r " ] && break
  sleep 0.1
done
[ "$ports" = "$client:in_l $client:in_r $client:out_l $client:out_r " ] ||
  fail "jack_lsp shows the plug-in's ports as '$ports'"
echo "jack_lsp: $ports"

jack_metro -n metro -b 240 -f 440 -D 120 -A 0.5 >"$work/metro.log" 2>&1 &
pids+=($!)
metro=
for _ in $(seq 50); do
  metro=$(jack_lsp 2>/dev/null | grep '^metro:' | head -n 1)
  [ -n "$metro" ] && break
  sleep 0.1
done
[ -n "$metro" ] || fail "the metronome's port does not appear"
jack_connect "$metro" "$client:in_l" || fail "cannot connect the metronome to the plug-in"

# RMS of the right output over two seconds.
right_rms() {
  rm -f "$work/$1.wav"
  timeout 20 jack_rec -f "$work/$1.wav" -d 2 "$client:out_r" >"$work/rec-$1.log" 2>&1 ||
    fail "jack_rec cannot record the plug-in's output"
  sox "$work/$1.wav" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'
}
# The plug-in's window: its id and absolute position, from the tree of the X server's windows
# (the one child of jalv's window that has the panel's size).
panel_geometry() {
  xwininfo -root -tree 2>/dev/null | awk -v w="$1" -v h="$2" '
    $0 ~ (" " w "x" h "\\+") { id = $1; split($NF, p, "+"); print id, p[2], p[3]; exit }'
}

stereo=$(right_rms stereo)
echo "right output in stereo mode: RMS $stereo"
awk -v r="$stereo" 'BEGIN { exit !(r < 1e-3) }' || fail "the right output is not silent in stereo mode"

if [ "$mode" = console ]; then
  echo "set stereo 1" >&3
else
  read -r width height < <(convert "$pictures/background.png" -format '%w %h' info:)
  geometry=
  for _ in $(seq 100); do
    geometry=$(panel_geometry "$width" "$height")
    [ -n "$geometry" ] && break
    sleep 0.1
  done
  [ -n "$geometry" ] || fail "no window of the panel's size ${width}x${height} appears"
  read -r window x y <<<"$geometry"
  echo "the plug-in's window $window at $x,$y, ${width}x${height}"
  sleep 1
  import -window root -crop "${width}x${height}+${x}+${y}" +repage "$shot" || fail "no screenshot"
  # The name plate: no control there, so the window shows the background picture itself.
  plate=130x40+341+100
  differ=$(compare -metric AE -fuzz 2% "$shot[$plate]" "$pictures/background.png[$plate]" null: 2>&1)
  echo "name plate: $differ pixels differ from the background picture"
  [ "$differ" = 0 ] || fail "the window does not show the panel (screenshot in $shot)"
  # The oversampling switch at 395,47 40x20: the last of its three positions over the panel.
  convert "$pictures/background.png[40x20+395+47]" "$pictures/HorizontalSwitch-3P.png[40x20+0+40]" \
    -composite "$work/4x.png"
  differ=$(compare -metric AE -fuzz 2% "$shot[40x20+395+47]" "$work/4x.png" null: 2>&1)
  echo "oversampling switch: $differ pixels differ from its 4x position"
  [ "$differ" = 0 ] || fail "the oversampling switch does not show the port's value (screenshot in $shot)"
  # The MODE toggle (the Stereo control) at 424,198 56x56: a click on its lower half.
  xdotool mousemove $((x + 452)) $((y + 240)) click 1 || fail "xdotool cannot click"
  sleep 1
  import -window root -crop "56x56+$((x + 424))+$((y + 198))" +repage "$work/toggle.png"
  moved=$(compare -metric AE "$shot[56x56+424+198]" "$work/toggle.png" null: 2>&1)
  echo "MODE toggle: $moved pixels changed by the click"
  [ "$moved" != 0 ] || fail "the click did not move the MODE toggle"
fi

mono=
for _ in 1 2 3; do
  mono=$(right_rms mono)
  awk -v r="$mono" 'BEGIN { exit !(r > 1e-2) }' && break
done
echo "right output after setting mono mode: RMS $mono"
awk -v r="$mono" 'BEGIN { exit !(r > 1e-2) }' || fail "the control did not reach the plug-in"
echo "jalv ($mode) proved the plug-in"
