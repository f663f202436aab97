#!/usr/bin/env bash
# Loads a VST plug-in (or the LV2 bundle of the same effect) into Ardour 7, headless, and
# proves it there: Ardour's scanner indexes it (an LV2 bundle Ardour finds on LV2_PATH
# itself), a Lua session on JACK's dummy driver checks its parameter names and starting
# values, moves every parameter while the transport rolls with audio through the track,
# meters the plug-in's output (no sample may be other than finite), and compares the RMS
# of each channel over the last second with the offline host's rendering of the same tone
# with the same settings.
#
#   run.sh [--lv2 BUNDLE] VSTHOST PLUGIN.so NAME EXPECTED [SETTINGS]
#     --lv2     Ardour loads the LV2 bundle BUNDLE (a folder) instead of PLUGIN.so; the offline
#               host still renders through PLUGIN.so, the same effect's VST face
#     VSTHOST   the offline host (tools/host/vsthost)
#     NAME      the name Ardour gives the plug-in (its effect name, else the file name; an
#               LV2 plug-in's URI)
#     EXPECTED  "Name=value,..." every parameter in order, with its starting value
#     SETTINGS  "Name=value,..." parameters set for the comparison (default: none)
#
# Exit status: 0 proven; 77 skipped because Ardour is not installed; 1 failed.
# Everything runs in a temporary folder (Ardour's configuration, cache and session
# included) that is removed at the end, and the JACK server started here is stopped by
# its process id.
set -uo pipefail

lv2_bundle=
if [ "${1:-}" = --lv2 ]; then
  lv2_bundle=${2:-}
  shift 2
fi
if [ $# -lt 4 ]; then
  echo "usage: $0 [--lv2 BUNDLE] VSTHOST PLUGIN.so NAME EXPECTED [SETTINGS]" >&2
  exit 1
fi
vsthost=$1 plugin=$2 name=$3 expected=$4 settings=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

ardour_lib=/usr/lib/ardour7
scanner=$ardour_lib/ardour-vst-scanner
if ! command -v ardour7-lua >/dev/null || [ ! -x "$scanner" ]; then
  echo "SKIPPED: Ardour 7 is not installed (ardour7-lua or $scanner missing); tools/install-deps.sh installs it"
  exit 77
fi
for tool in jackd jack_wait sox; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done
[ -f "$plugin" ] || { echo "FAIL: no plug-in at $plugin"; exit 1; }
plugin=$(cd "$(dirname "$plugin")" && pwd)/$(basename "$plugin")
if [ -n "$lv2_bundle" ]; then
  [ -f "$lv2_bundle/manifest.ttl" ] || { echo "FAIL: no LV2 bundle at $lv2_bundle"; exit 1; }
  lv2_bundle=$(cd "$lv2_bundle" && pwd)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vkr-ardour.XXXXXX")
# shellcheck source=../jack-server.sh
. "$here/../jack-server.sh"
cleanup() {
  jack_server_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*"; exit 1; }

# Ardour keeps its configuration, plug-in cache and scripts under these folders.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/scripts"
cp "$here/tone.lua" "$XDG_CONFIG_HOME/ardour7/scripts/vkr_tone.lua"
cp "$here/meter.lua" "$XDG_CONFIG_HOME/ardour7/scripts/vkr_meter.lua"

start_jack() {
  jack_server_start "$1" "$work/jackd.log" || { cat "$work/jackd.log"; fail "the JACK server does not start"; }
}
start_jack vkr-test-$$

# The scanner writes a VST plug-in's entry into Ardour's cache; Ardour only loads VST
# plug-ins the cache knows.
if [ -z "$lv2_bundle" ]; then
  LD_LIBRARY_PATH=$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} timeout 60 "$scanner" -f "$plugin" \
    >"$work/scan.log" 2>&1 || { cat "$work/scan.log"; fail "Ardour's scanner refuses $plugin"; }
  type=LXVST
else
  # Only this bundle besides the LV2 plug-ins installed in the system.
  export LV2_PATH=$(dirname "$lv2_bundle"):/usr/lib/lv2
  type=LV2
fi

run_session() {
  rm -rf "$work/session"
  LXVST_PATH=$(dirname "$plugin") timeout 90 ardour7-lua "$here/session.lua" "$work/session" \
    "$name" "$expected" "$settings" "$type" >"$work/ardour.log" 2>&1
  status=$?
  # Ardour lists the export formats it cannot encode (MP3 without its encoder) as errors.
  errors=$(grep -E '^\[ERROR\]|^Error|FAIL:' "$work/ardour.log" | grep -v "encoder is not available")
  [ $status -eq 0 ] && [ -z "$errors" ] && grep -q '^RESULT ok' "$work/ardour.log"
}
report() {
  cat "$work/ardour.log"
  echo "--- JACK server (end of its log):"; tail -n 30 "$work/jackd.log"
}
# On a loaded machine Ardour's connection to the JACK server can break while the session is
# still being made: before any plug-in is loaded (and Ardour may crash then), or after it,
# with the server gone before the transport first rolls. Only those are tried once more, on
# a fresh server; anything else fails here.
jack_broke_early() {
  grep -qE 'JACK: Cannot callback the server|Failed to register port|JACK: Cannot (read|write) socket|JACK server has been closed' \
    "$work/ardour.log" || return 1
  ! grep -q '^LOADING ' "$work/ardour.log" ||
    [ "$(grep '^FAIL:' "$work/ardour.log")" = "FAIL: the transport does not roll" ]
}
if ! run_session; then
  if jack_broke_early; then
    report
    echo "--- Ardour lost its JACK server before the transport rolled; once more on a fresh server"
    jack_server_stop
    start_jack vkr-test-$$-again
    run_session || { report; fail "the Ardour session ended with status $status"; }
  else
    report
    fail "the Ardour session ended with status $status"
  fi
fi
grep '^parameter' "$work/ardour.log"

read -r _ left right < <(grep '^RMS ' "$work/ardour.log")

# The same tone, rendered by the offline host with the same settings.
sox -r 48000 -c 2 -n -b 32 -e floating-point "$work/tone.wav" synth 3 sine 440 remix 1v0.5 2v0.25 \
  || fail "sox cannot make the tone"
"$vsthost" -q "$plugin" "$work/tone.wav" "$work/offline.wav" ${settings//,/ } \
  || fail "the offline host cannot render the tone"

# RMS of one channel over the last of the three seconds.
for channel in 1 2; do
  a=$left
  [ $channel = 2 ] && a=$right
  b=$(sox "$work/offline.wav" -n trim 2 remix $channel stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
  echo "channel $channel RMS over one second: Ardour $a, offline host $b"
  awk -v a="$a" -v b="$b" 'BEGIN {
    if (!(a > 1e-6) || !(b > 1e-6)) exit 1
    d = 20 * log(a / b) / log(10); if (d < 0) d = -d
    exit !(d < 0.1) }' || fail "channel $channel differs from the offline host by more than 0.1 dB"
done
echo "Ardour proved $name ($type)"
