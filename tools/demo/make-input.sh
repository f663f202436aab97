#!/usr/bin/env bash
# Writes the demo input: a plucked-string phrase (a rising line, then a ringing chord),
# 48 kHz mono float WAV at about -6 dBFS peak, made with sox's synth.
#   make-input.sh OUTPUT.wav
set -euo pipefail
out=${1:?usage: make-input.sh OUTPUT.wav}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
note() { sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/$1.wav" synth "$2" "${@:3}" fade 0 "$2" 0.05; }
i=0
for pitch in E2 G2 A2 B2 D3 E3 D3 B2; do
  note "$(printf %02d $i)" 0.3 pluck "$pitch"
  i=$((i + 1))
done
# The chord: one plucked string per channel, mixed down.
sox -n -r 48000 -c 4 -b 32 -e floating-point "$work/chord4.wav" synth 2.2 pluck E2 pluck B2 pluck E3 pluck G#3 fade 0 2.2 1.2
sox "$work/chord4.wav" "$work/99.wav" remix 1-4
sox "$work"/[0-9][0-9].wav -b 32 -e floating-point "$out" gain -n -6
