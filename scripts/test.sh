#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test. With no argument it runs
# the development build and then the sanitizer build (AddressSanitizer +
# UndefinedBehaviorSanitizer), the ThreadSanitizer build of the thread-using
# test programs (their list is OLM_TSAN_TEST_PROGRAMS in tests/CMakeLists.txt),
# and the fuzz build, whose tests replay every seed and regression input of
# tests/fuzz/corpus once through its fuzz target (the long runs are
# scripts/fuzz.sh); pass preset names (dev, asan, tsan, fuzz) to run only those.
# A failed test is never run again: a flaky test shows as a failure. (The leak
# checker's crash at exit that reruns once covered came from a thread-local object
# in a test library that the tests unload; no unloaded library has one now.)
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS=0
bash scripts/install-deps.sh

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then presets=(dev asan tsan fuzz); fi

# One test more than there are processors: the longest test mostly waits (for a
# process that never ends), and the others should not wait for it.
jobs=$(nproc)
test_jobs=$((jobs + 1))

# Each step says how long it took, so that a slow one shows in the log.
stamp() { echo "=== $1 ($((SECONDS - started)) s)"; started=${SECONDS}; }
started=0
stamp "dependencies installed"
for preset in "${presets[@]}"; do
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  stamp "${preset}: configured and built"
  ctest --preset "${preset}" -j "${test_jobs}"
  stamp "${preset}: tests passed"
  # The Debian packages of the development build: installed, run and purged again.
  if [ "${preset}" = dev ]; then
    bash scripts/package-test.sh build/dev
    stamp "packages tested"
  fi
done
echo "=== all passed in ${SECONDS} s"
