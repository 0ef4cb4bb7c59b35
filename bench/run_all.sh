#!/usr/bin/env bash
# Every benchmark in one run, so that the next measurement is one command: the
# updater's main job with 1,000 files / 200 MB and with 20,000 files / 100 MB, a
# fleet of 50 and of 200 updaters against one update server, the two HTTP
# transports against curl, and quill (GetVersion against nginx, Sign against the
# openssl library calls).
#
#   bench/run_all.sh [BUILD_DIR]
#
# Without BUILD_DIR the release preset is configured and built first. The settings
# of the single scripts pass through (RUNS, BIG_MB, BENCH_TMP, PROFILE_DIR,
# REQUESTS, MIN_TIME, DURATION, IDLE, REPEAT, ...); FILES and SIZE_MB are set here
# for each size, and the 20,000-file round skips the 1 GB memory case.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-}
if [ -z "${build}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  build=build/release
fi

echo "### The updater's main job: 1,000 files, 200 MB"
FILES=1000 SIZE_MB=200 bench/run_update_bench.sh "${build}"
echo
echo "### The updater's main job: 20,000 files, 100 MB"
FILES=20000 SIZE_MB=100 BIG_MB=0 bench/run_update_bench.sh "${build}"
echo
echo "### A fleet of updaters against one update server: 100 files, 20 MB each"
FILES=100 SIZE_MB=20 bench/run_fleet_bench.sh "${build}"
echo
echo "### HTTP transports: 64 KiB, 1 MiB and 8 MiB answers"
bench/run_http_bench.sh "${build}/bench/http_request_bench" "${build}/standins/appserver/olm-appserver"
echo
echo "### Quill"
bench/run_quill_bench.sh "${build}"
