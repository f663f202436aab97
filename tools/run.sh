#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in (and everything else), makes a
# short plucked-string phrase, renders it through the plug-in with the offline host at a
# few settings and once through its LV2 face with Debian's lv2file, and draws the input and
# the outputs (waveforms and spectra).
#   VKR_BUILD_DIR   build folder (default: build); the demo goes to its demo/ folder
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=${VKR_BUILD_DIR:-build}
cmake -S . -B "$build"
cmake --build "$build" -j"${VKR_JOBS:-$(nproc)}"

plugin=$build/vst/vkr-preamp/vkr-preamp.so
host=$build/tools/host/vsthost
demo=$build/demo
mkdir -p "$demo"
bash tools/demo/make-input.sh "$demo/input.wav"

# name, then the parameters that differ from the starting values
settings=(
  "clean:"
  "crunch:Input=0.7 Gain=0.8"
  "crunch-circuit-x4:Input=0.7 Gain=0.8 CPU=0 Oversampling=1"
  "dark-eq-first:Gain=0.65 Bass=0.8 Treble=0.25 EQ_Position=1"
)
pictures=("input=$demo/input.wav")
for setting in "${settings[@]}"; do
  name=${setting%%:*}
  read -r -a values <<<"${setting#*:}"
  echo "rendering $name: ${values[*]:-starting values}"
  "$host" "$plugin" "$demo/input.wav" "$demo/$name.wav" "${values[@]}"
  pictures+=("$name=$demo/$name.wav")
done

# The same effect as an LV2 plug-in: the bundle the build made, through lv2file, with the
# mono phrase on both inputs.
bundle=$(cd "$build" && pwd)/lv2/vkr-preamp.lv2
echo "rendering lv2-crunch through the LV2 face ($bundle, with lv2file): input=0.7 gain=0.8"
rm -f "$demo/lv2-crunch.wav"
LV2_PATH=$(dirname "$bundle") lv2file -i "$demo/input.wav" -o "$demo/lv2-crunch.wav" --ignore-clipping \
  -c 1:in_l -c 1:in_r -p input:0.7 -p gain:0.8 urn:velkorworks:vkr-preamp >/dev/null
pictures+=("lv2-crunch=$demo/lv2-crunch.wav")

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tools/demo/plot.py "$demo/demo.png" "${pictures[@]}"

echo
echo "The plug-in: $plugin (its pictures in $(dirname "$plugin")/resources)."
echo "Hosts look for VST plug-ins in ~/.vst (or a folder in VST_PATH/LXVST_PATH). To put it there:"
echo "  cmake --install $build          # copies vkr-preamp.so and resources/ to ~/.vst/vkr-preamp"
echo "  cmake -S . -B $build -DVKR_VST_DIR=/another/folder && cmake --install $build"
echo "The LV2 plug-in: $bundle; cmake --install also copies it to ~/.lv2 (or -DVKR_LV2_DIR=...)."
echo "The demo: $demo/input.wav, the renderings $demo/{$(IFS=,; n=("${settings[@]%%:*}" lv2-crunch); echo "${n[*]}")}.wav"
echo "and the picture $demo/demo.png."
