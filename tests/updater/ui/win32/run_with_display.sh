#!/usr/bin/env bash
# Runs a test program of the Win32 windows under Wine with a display: a Wine prefix
# of its own beside the build's (PREFIX-windows) and one Xvfb server for it, which
# stays up until --stop (Wine's desktop process stays bound to the display it
# started on, so the display must outlive the prefix's wineserver). The prefix is
# set up once for windows without a window manager: Wine draws the title bars
# itself, with its Marlett and Tahoma fonts when the system has them (fonts-wine).
#
#   run_with_display.sh WINE_RUN PREFIX DLL_DIRS PROGRAM [ARGUMENTS...]
#   run_with_display.sh --stop WINE_RUN PREFIX
#
# WINE_RUN PREFIX DLL_DIRS: the build's emulator (scripts/wine-run.sh and its
# arguments). Listing the tests needs no display and runs in PREFIX itself; so
# does a run without Xvfb, whose window tests report themselves skipped.
set -euo pipefail

stop=0
if [ "${1:-}" = --stop ]; then
  stop=1
  shift
fi
if [ "$#" -lt $((stop ? 2 : 4)) ]; then
  echo "usage: $0 WINE_RUN PREFIX DLL_DIRS PROGRAM [ARGUMENTS...] | $0 --stop WINE_RUN PREFIX" >&2
  exit 2
fi
wine_run=$1
base_prefix=$2
prefix="$(realpath -m "${base_prefix}")-windows"
display_file="${prefix}.display"

# The Xvfb of the prefix when it still runs: its display number, else nothing.
live_display() {
  local number pid
  number=$(sed -n 1p "${display_file}" 2>/dev/null || true)
  pid=$(sed -n 2p "${display_file}" 2>/dev/null || true)
  if [ -n "${pid}" ] && kill -0 "${pid}" 2>/dev/null &&
     [ "$(cat "/proc/${pid}/comm" 2>/dev/null)" = Xvfb ]; then
    echo "${number}"
  fi
}

if [ "${stop}" = 1 ]; then
  "${wine_run}" "${prefix}" --stop
  pid=$(sed -n 2p "${display_file}" 2>/dev/null || true)
  if [ -n "$(live_display)" ]; then
    kill "${pid}" 2>/dev/null || true
  fi
  rm -f "${display_file}"
  exit 0
fi

dll_dirs=$3
shift 3
for argument in "$@"; do
  if [ "${argument}" = --gtest_list_tests ]; then
    exec "${wine_run}" "${base_prefix}" "${dll_dirs}" "$@"
  fi
done
if ! command -v Xvfb >/dev/null; then
  echo "run_with_display.sh: no Xvfb here; the window tests skip" >&2
  exec "${wine_run}" "${base_prefix}" "${dll_dirs}" "$@"
fi

mkdir -p "$(dirname "${prefix}")"
exec 8>"${prefix}.display.lock"
flock 8
display=$(live_display)
if [ -z "${display}" ]; then
  # A display started without one would bind the prefix's desktop to nothing.
  "${wine_run}" "${prefix}" --stop 8>&-
  workdir=$(mktemp -d)
  # Detached (its own session) and holding none of our descriptors: ctest reads
  # our output to its end.
  xvfb_pid=$( (setsid Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp \
    5>"${workdir}/display" </dev/null >/dev/null 2>"${workdir}/log" 8>&- & echo $!) )
  until [ -s "${workdir}/display" ]; do
    if ! kill -0 "${xvfb_pid}" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "${workdir}/log" >&2
      exit 1
    fi
    sleep 0.05  # polls for the display number, which Xvfb writes once it is ready
  done
  display=$(head -n1 "${workdir}/display")
  printf '%s\n%s\n' "${display}" "${xvfb_pid}" >"${display_file}"
  rm -rf "${workdir}"
fi
export DISPLAY=":${display}"
export OLM_WINE_DISPLAY=1

if [ ! -e "${prefix}/.olm-windows-ready" ]; then
  "${wine_run}" "${prefix}" "" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 8>&-
  "${wine_run}" "${prefix}" "" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 8>&-
  if [ -d /usr/share/wine/fonts ]; then
    cp -n /usr/share/wine/fonts/*.ttf "${prefix}/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  touch "${prefix}/.olm-windows-ready"
fi
flock -u 8
exec 8>&-

exec "${wine_run}" "${prefix}" "${dll_dirs}" "$@"
