#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test. With no argument it runs
# the development build and then the sanitizer build (AddressSanitizer +
# UndefinedBehaviorSanitizer), the ThreadSanitizer build of the thread-using
# tests, and the fuzz build, whose tests replay every seed and regression input of
# tests/fuzz/corpus once through its fuzz target (the long runs are
# scripts/fuzz.sh); pass preset names (dev, asan, tsan, fuzz) to run only those.
# In the sanitizer runs a failed test runs once more (CMakePresets.json): the leak
# checker's own thread-stopping step at exit crashes now and then on these machines.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then presets=(dev asan tsan fuzz); fi

for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "$(nproc)"
  echo "=== ${preset}: tests"
  ctest --preset "${preset}"
  # The Debian packages of the development build: installed, run and purged again.
  if [ "${preset}" = dev ]; then bash scripts/package-test.sh build/dev; fi
done
