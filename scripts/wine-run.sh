#!/usr/bin/env bash
# Runs a Windows program of the win64 build under wine64, in a Wine prefix of the
# build folder that is made on first use. The build's CMAKE_CROSSCOMPILING_EMULATOR,
# so ctest and the test discovery run every Windows test through it.
#
#   wine-run.sh PREFIX DLL_DIRS PROGRAM [ARGUMENTS...]
#   wine-run.sh PREFIX --stop
#
# DLL_DIRS: the folders of the DLLs the program loads, separated by ":" (put on
# WINEPATH). --stop ends the prefix's wineserver and every process of the prefix,
# so that nothing is left running after the tests.
#
# Without a display: DISPLAY and WAYLAND_DISPLAY are unset unless OLM_WINE_DISPLAY=1.
# WINEDEBUG is -all unless set. The wineserver stays OLM_WINE_LINGER seconds
# (default 30) after the last program ends, so that the next test does not start
# Wine's services again; --stop ends it at once.
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: $0 PREFIX DLL_DIRS PROGRAM [ARGUMENTS...] | $0 PREFIX --stop" >&2
  exit 2
fi

WINE=${OLM_WINE:-/usr/lib/wine/wine64}
WINESERVER=${OLM_WINESERVER:-/usr/lib/wine/wineserver64}
export WINEPREFIX
WINEPREFIX=$(realpath -m "$1")
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine installers on the prefix's first start.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;${WINEDLLOVERRIDES}}"
shift

if [ "$1" = --stop ]; then
  if [ -d "${WINEPREFIX}" ]; then
    "${WINESERVER}" -k 2>/dev/null || true
    # -k only signals: wait until the server has ended.
    "${WINESERVER}" -w 2>/dev/null || true
  fi
  exit 0
fi

if [ "${OLM_WINE_DISPLAY:-0}" != 1 ]; then
  unset DISPLAY WAYLAND_DISPLAY
fi

# Unix folders as Wine sees them (drive Z: is the root), ";"-separated.
winepath=""
IFS=: read -r -a dll_dirs <<<"$1"
shift
for dir in "${dll_dirs[@]}"; do
  [ -n "${dir}" ] || continue
  winepath+="${winepath:+;}Z:${dir//\//\\}"
done
export WINEPATH="${winepath}${WINEPATH:+;${WINEPATH}}"

# The first start makes the prefix (some seconds); programs started in parallel
# wait for it instead of making it twice.
mkdir -p "$(dirname "${WINEPREFIX}")"
(
  flock 9
  if [ ! -f "${WINEPREFIX}/.olm-prefix-ready" ]; then
    # A prefix whose making was cut short is made again; any other folder is
    # not ours to remove.
    if [ -d "${WINEPREFIX}" ] && [ -n "$(ls -A "${WINEPREFIX}")" ] &&
       [ ! -e "${WINEPREFIX}/system.reg" ] && [ ! -e "${WINEPREFIX}/dosdevices" ]; then
      echo "$0: ${WINEPREFIX} is a folder but no Wine prefix" >&2
      exit 2
    fi
    rm -rf "${WINEPREFIX}"
    "${WINE}" wineboot --init >/dev/null 2>&1 9>&-
    "${WINESERVER}" -w 9>&-
    touch "${WINEPREFIX}/.olm-prefix-ready"
  fi
  # A server that lingers a while between the tests, started here if none runs,
  # with Wine's own services. Neither may hold the lock or this program's output:
  # whoever reads the output (ctest) would wait for them to end.
  if "${WINESERVER}" -p"${OLM_WINE_LINGER:-30}" >/dev/null 2>&1 </dev/null 9>&-; then
    "${WINE}" wineboot >/dev/null 2>&1 </dev/null 9>&-
  fi
) 9>"${WINEPREFIX}.lock"

exec "${WINE}" "$@"
