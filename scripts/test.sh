#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test. With no argument it runs
# the development build and then the sanitizer build (AddressSanitizer +
# UndefinedBehaviorSanitizer), the ThreadSanitizer build of the thread-using
# test programs (their list is OLM_TSAN_TEST_PROGRAMS in tests/CMakeLists.txt),
# and the fuzz build, whose tests replay every seed and regression input of
# tests/fuzz/corpus once through its fuzz target (the long runs are
# scripts/fuzz.sh); pass preset names (dev, asan, tsan, fuzz) to run only those.
# "win" (after dev by default) builds for Windows and runs the win64 tests under
# Wine (windows_step below).
# A failed test is never run again: a flaky test shows as a failure. (The leak
# checker's crash at exit that reruns once covered came from a thread-local object
# in a test library that the tests unload; no unloaded library has one now.)
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS=0
bash scripts/install-deps.sh

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then presets=(dev win asan tsan fuzz powerloss); fi

# One test more than there are processors: many tests wait on sockets and child
# processes.
jobs=$(nproc)
test_jobs=$((jobs + 1))

# Tests that spend their time waiting out one of the programs' long time-outs (the
# updater gives up on a client process that does not end after about 100 seconds)
# need almost no processor time: they run beside the rest of the script, and the
# script waits for them, and reports their failures, at the end.
long_waits='AfterAbout100Seconds$'
waiting=()
wait_for_long_waits() {
  local entry pid log failed=0
  for entry in "${waiting[@]}"; do
    pid=${entry%%:*}
    log=${entry#*:}
    if ! wait "${pid}"; then
      cat "${log}"
      failed=1
    fi
  done
  return "${failed}"
}

# Each step says how long it took, so that a slow one shows in the log.
stamp() { echo "=== $1 ($((SECONDS - started)) s)"; started=${SECONDS}; }
started=0

# "win": the Windows cross build. The libraries for Windows come from a cache
# outside the clone (scripts/build-win-deps.sh: built once from Debian's sources,
# seconds when warm); win64 and win32 are built, and the win64 tests run under
# Wine (this machine cannot run 32-bit x86 code). The Wine prefix's server is
# stopped afterwards, whether the tests passed or not.
# Tests that do not hold on Windows yet, each for a reason still to be mended in
# the Windows port: the boot log tests move the roaming folder with XDG_DATA_HOME,
# which the Windows known folder does not follow (the folder needs a seam a test
# can set); the settings tests assume a private registry of their own
# (OLM_REGISTRY_DIR), where on Windows every test of the run shares the Wine
# prefix's real registry; the headless check looks for an X display, not a
# window station.
windows_open_gaps='^(BootLogTest\.|KsRegistryTest\.TheRootKeyChoosesTheHive$|ParamsTest\.|HeadlessUI\.SessionIsHeadlessWithoutDisplayOrWhenAsked$)'
windows_step() {
  local arch status=0
  bash scripts/build-win-deps.sh all
  stamp "win: libraries for Windows ready"
  for arch in win64 win32; do
    cmake --preset "${arch}" >/dev/null
    cmake --build --preset "${arch}" -j "${jobs}"
    # What the programs and DLLs need at run time: Windows and the cache's DLLs.
    bash scripts/check-win-imports.sh "${arch}"
  done
  stamp "win: win64 and win32 configured and built"
  # A fresh Wine prefix for each run: nothing an earlier run left in its registry
  # or folders reaches these tests.
  bash scripts/wine-run.sh build/win64/wine --stop
  rm -rf build/win64/wine
  ctest --preset win64 -j "${test_jobs}" -E "${windows_open_gaps}" || status=$?
  bash scripts/wine-run.sh build/win64/wine --stop
  if [ "${status}" -ne 0 ]; then return "${status}"; fi
  stamp "win: win64 tests passed under Wine"
}

# "powerloss": the power-loss test (tests/powerloss/run.sh; root, qemu). Its
# packages and Debian's kernel come from tests/powerloss/setup.sh (a cache outside
# the clone); it builds the three programs it runs in a folder of its own, with the
# test-only fault switch that its deliberately broken run needs.
powerloss() {
  bash tests/powerloss/setup.sh
  cmake -S . -B build/powerloss -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g0 \
    -DCMAKE_C_FLAGS_DEBUG=-g0 -DOLM_WERROR=ON -DOLM_TEST_FAULTS=ON -DOLM_BUILD_TESTS=OFF \
    -DOLM_BUILD_BENCH=OFF >/dev/null
  cmake --build build/powerloss -j "${jobs}" --target updater olm-appserver olm-clientshell
  stamp "powerloss: programs built"
  bash tests/powerloss/run.sh build/powerloss
  stamp "powerloss: every crash state passed"
}

stamp "dependencies installed"
for preset in "${presets[@]}"; do
  if [ "${preset}" = powerloss ]; then
    powerloss
    continue
  fi
  if [ "${preset}" = win ]; then
    windows_step
    continue
  fi
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  stamp "${preset}: configured and built"
  log="build/${preset}/long-waits.log"
  ctest --preset "${preset}" -R "${long_waits}" >"${log}" 2>&1 &
  waiting+=("$!:${log}")
  ctest --preset "${preset}" -j "${test_jobs}" -E "${long_waits}"
  stamp "${preset}: tests passed"
  # The Debian packages, built as a packager builds them (a plain Release
  # configuration, no preset), installed, run (with one full update of the update
  # benchmark's tree through the packaged server and updater) and purged again.
  if [ "${preset}" = dev ]; then
    cmake -S . -B build/pkg -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/pkg -j "${jobs}"
    stamp "packager's Release build built"
    # The stand-in server's own tests in this build too: its compression once
    # crashed only when optimised so.
    build/pkg/tests/standins/appserver/appserver_tests --gtest_brief=1
    bash scripts/package-test.sh build/pkg
    stamp "packages tested"
  fi
done
wait_for_long_waits
stamp "long waits passed"
echo "=== all passed in ${SECONDS} s"
