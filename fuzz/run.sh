#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, twice: once with
# AddressSanitizer and UndefinedBehaviorSanitizer under libFuzzer's memory limits, once with
# UndefinedBehaviorSanitizer alone under a virtual-memory limit (ulimit -v), which
# AddressSanitizer cannot run under, so that an allocation the system refuses ends the run too.
#   fuzz/run.sh [seconds per target, default 60]
#   VKR_FUZZ_BUILD_DIR   build folder (default: build-fuzz; the limited build adds -limited)
#   VKR_FUZZ_MEMORY_MB   memory limit in MiB (default 2048; the address space gets twice that)
# Each target <Name>Fuzzer starts from fuzz/corpus/<name>/ (the part of the name before
# "Fuzzer", lower case, with "Model" and "Reader" dropped: ParseModelFuzzer uses
# fuzz/corpus/parse/, HostileModelFuzzer fuzz/corpus/hostile/, WavReaderFuzzer fuzz/corpus/wav/)
# copied to a scratch folder, so new inputs never land in the repository, and uses
# fuzz/<name>.dict, or fuzz/model.dict when there is none (fuzz/make_wav_corpus.py makes the WAV
# seeds). A crash, leak, undefined behaviour, escaped exception, slow input (over 10 s) or an
# input that needs more memory than the limit fails the run. The limited build runs each target
# for a third of the time (VKR_FUZZ_LIMITED_SECONDS overrides it).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${VKR_FUZZ_BUILD_DIR:-build-fuzz}
limited="$build-limited"
memory=${VKR_FUZZ_MEMORY_MB:-2048}

configure() {  # folder sanitizers
  CC=clang CXX=clang++ cmake -S . -B "$1" -DVKR_FUZZ=ON -DVKR_BUILD_TESTS=OFF \
    -DVKR_BUILD_BENCH=OFF -DVKR_FUZZ_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j"$(nproc)" --target vkr_fuzzlib
  for src in fuzz/*Fuzzer.cpp; do
    cmake --build "$1" -j"$(nproc)" --target "$(basename "$src" .cpp)"
  done
}
configure "$build" "address,undefined"
configure "$limited" "undefined"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

run() {  # build-folder label seconds [prefix command...]
  local folder=$1 label=$2 seconds=$3
  shift 3
  for src in fuzz/*Fuzzer.cpp; do
    local name corpus_name work dict
    name=$(basename "$src" .cpp)
    corpus_name=$(echo "${name%Fuzzer}" | sed 's/Model//; s/Reader//' | tr '[:upper:]' '[:lower:]')
    dict=fuzz/model.dict
    if [ -f "fuzz/$corpus_name.dict" ]; then
      dict="fuzz/$corpus_name.dict"
    fi
    work="$scratch/$label/$name"
    mkdir -p "$work/corpus" "$work/artifacts"
    if [ -d "fuzz/corpus/$corpus_name" ]; then
      cp -r "fuzz/corpus/$corpus_name/." "$work/corpus/"
    fi
    echo "== $name ($label): $seconds s from fuzz/corpus/$corpus_name"
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$@" "$folder/fuzz/$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb="$memory" -malloc_limit_mb="$memory" \
        -dict="$dict" -artifact_prefix="$work/artifacts/" "$work/corpus"; then
      echo "== $name ($label) FAILED; artifacts:" >&2
      ls -l "$work/artifacts" >&2
      mkdir -p "$build/fuzz-artifacts/$label"
      cp -r "$work/artifacts/." "$build/fuzz-artifacts/$label/" || true
      status=1
    fi
  done
}

# The address space of a process that runs a limited target: twice the memory limit.
limited_shell() { (ulimit -v $((memory * 2 * 1024)) && exec "$@"); }

run "$build" sanitized "$seconds"
run "$limited" limited "${VKR_FUZZ_LIMITED_SECONDS:-$(( (seconds + 2) / 3 ))}" limited_shell
exit $status
