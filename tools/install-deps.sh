#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake g++ clang libclang-rt-14-dev llvm pkg-config git
  libboost-dev libboost-graph-dev libboost-iostreams-dev
  libeigen3-dev libpugixml-dev
  # libstk-dev needs a JACK development package: JACK 2's keeps an installed jackd2 in place,
  # where apt would otherwise pick JACK 1's and remove jackd2.
  libjack-jackd2-dev libstk-dev
  liblapack-dev libblas-dev
  # The other BLAS/LAPACK alternatives hosts bring; .ci/run runs the suite against each.
  libatlas3-base libopenblas0-pthread
  libfftw3-dev libsoxr-dev libcairo2-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-numpy python3-scipy python3-networkx python3-sympy
  ngspice sox libxml2-utils locales
)
# The peers of the whole-model benchmark: an LV2 host library and Debian's guitarix plug-ins.
packages+=(liblilv-dev lilv-utils guitarix-lv2)
# The GUI kit, its pictures and its window tests.
packages+=(libxcb1-dev fonts-dejavu-core xvfb xdotool imagemagick)
# The offline host's audio files, and the real host the plug-in is proven in.
packages+=(libsndfile1-dev ardour jackd2)
# The real host the editor is proven in (a track's realtime effect, driven on Xvfb).
packages+=(audacity x11-utils)
# The LV2 face: the headers and schemas, the schemas' validator, Debian's LV2 hosts (lv2file;
# jalv on JACK, with its GTK window for the plug-in's own; x11-utils above gives xwininfo).
packages+=(lv2-dev sordi lv2file jalv)
# The main job's picture of the demo renderings.
packages+=(python3-matplotlib)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (run as root): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Locales for the tests: a comma decimal separator (de_DE) and a 12-hour clock (en_US).
for loc in de_DE en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    if [ "$(id -u)" -eq 0 ]; then
      sed -i "s/^# *\(${loc}.UTF-8 UTF-8\)/\1/" /etc/locale.gen
      grep -q "^${loc}.UTF-8 UTF-8" /etc/locale.gen || echo "${loc}.UTF-8 UTF-8" >> /etc/locale.gen
      locale-gen >/dev/null
    else
      echo "install-deps: ${loc}.UTF-8 locale missing; its tests will be skipped" >&2
    fi
  fi
done
echo "install-deps: all packages present"
