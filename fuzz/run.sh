#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [seconds per target, default 60]
#   VKR_FUZZ_BUILD_DIR   build folder (default: build-fuzz)
# Each target <Name>Fuzzer starts from fuzz/corpus/<name>/ (the part of the name before
# "Fuzzer", lower case, with "Model" and "Reader" dropped: ParseModelFuzzer uses
# fuzz/corpus/parse/, WavReaderFuzzer fuzz/corpus/wav/) copied to a scratch folder, so new
# inputs never land in the repository, and uses fuzz/<name>.dict, or fuzz/model.dict when
# there is none (fuzz/make_wav_corpus.py makes the WAV seeds). A crash, leak, undefined
# behaviour, escaped exception or slow input (over 10 s) fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${VKR_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DVKR_FUZZ=ON -DVKR_BUILD_TESTS=OFF \
  -DVKR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for src in fuzz/*Fuzzer.cpp; do
  name=$(basename "$src" .cpp)
  corpus_name=$(echo "${name%Fuzzer}" | sed 's/Model//; s/Reader//' | tr '[:upper:]' '[:lower:]')
  dict=fuzz/model.dict
  if [ -f "fuzz/$corpus_name.dict" ]; then
    dict="fuzz/$corpus_name.dict"
  fi
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/corpus/$corpus_name" ]; then
    cp -r "fuzz/corpus/$corpus_name/." "$work/corpus/"
  fi
  echo "== $name: $seconds s from fuzz/corpus/$corpus_name"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -dict="$dict" -artifact_prefix="$work/artifacts/" "$work/corpus"; then
    echo "== $name FAILED; artifacts:" >&2
    ls -l "$work/artifacts" >&2
    mkdir -p "$build/fuzz-artifacts"
    cp -r "$work/artifacts/." "$build/fuzz-artifacts/" || true
    status=1
  fi
done
exit $status
