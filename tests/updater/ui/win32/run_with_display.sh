#!/usr/bin/env bash
# Runs a test program of the Win32 windows under Wine with a display: a Wine prefix
# of its own beside the build's (PREFIX-windows), and an Xvfb server that lives
# exactly as long as that prefix's wineserver (Wine's desktop process stays bound
# to the display it started on). The prefix is set up once for windows without a
# window manager: Wine draws the title bars itself, with its Marlett and Tahoma
# fonts when the system has them (Debian's fonts-wine).
#
#   run_with_display.sh WINE_RUN PREFIX DLL_DIRS PROGRAM [ARGUMENTS...]
#
# WINE_RUN PREFIX DLL_DIRS: the build's emulator (scripts/wine-run.sh and its
# arguments). Without Xvfb the program runs without a display, and its window tests
# report themselves skipped with the reason. Listing the tests needs no display.
set -euo pipefail

if [ "$#" -lt 4 ]; then
  echo "usage: $0 WINE_RUN PREFIX DLL_DIRS PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
wine_run=$1
prefix="$(realpath -m "$2")-windows"
dll_dirs=$3
shift 3
wineserver=${OLM_WINESERVER:-/usr/lib/wine/wineserver64}

for argument in "$@"; do
  if [ "${argument}" = --gtest_list_tests ]; then
    exec "${wine_run}" "${prefix}" "${dll_dirs}" "$@"
  fi
done
if ! command -v Xvfb >/dev/null; then
  echo "run_with_display.sh: no Xvfb here; the window tests skip" >&2
  exec "${wine_run}" "${prefix}" "${dll_dirs}" "$@"
fi

display_file="${prefix}.display"
mkdir -p "$(dirname "${prefix}")"
exec 8>"${prefix}.display.lock"
flock 8
# The display of a live Xvfb of this prefix, or a new one.
xvfb_pid=$(sed -n 2p "${display_file}" 2>/dev/null || true)
if [ -z "${xvfb_pid}" ] || ! kill -0 "${xvfb_pid}" 2>/dev/null; then
  fifo_dir=$(mktemp -d)
  # Detached (its own session, no parent of ours to reap it) and holding none of
  # our descriptors: ctest reads our output to its end.
  xvfb_pid=$( (setsid Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp \
    5>"${fifo_dir}/display" </dev/null >/dev/null 2>"${fifo_dir}/log" 8>&- & echo $!) )
  until [ -s "${fifo_dir}/display" ]; do
    if ! kill -0 "${xvfb_pid}" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "${fifo_dir}/log" >&2
      exit 1
    fi
    sleep 0.05  # polls for the display number, which Xvfb writes once it is ready
  done
  printf '%s\n%s\n' "$(head -n1 "${fifo_dir}/display")" "${xvfb_pid}" >"${display_file}"
  rm -rf "${fifo_dir}"
  started=1
else
  started=0
fi
export DISPLAY=":$(head -n1 "${display_file}")"
export OLM_WINE_DISPLAY=1

if [ ! -e "${prefix}/.olm-windows-ready" ]; then
  "${wine_run}" "${prefix}" "" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 8>&-
  "${wine_run}" "${prefix}" "" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 8>&-
  if [ -d /usr/share/wine/fonts ]; then
    cp -n /usr/share/wine/fonts/*.ttf "${prefix}/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  touch "${prefix}/.olm-windows-ready"
fi
if [ "${started}" = 1 ]; then
  # The wineserver runs now (the set-up above, or the start below): Xvfb ends with it.
  "${wine_run}" "${prefix}" "" cmd /c exit >/dev/null 8>&-
  (WINEPREFIX="${prefix}" setsid sh -c "'${wineserver}' -w; kill ${xvfb_pid}" \
    </dev/null >/dev/null 2>&1 8>&- &)
fi
flock -u 8
exec 8>&-

exec "${wine_run}" "${prefix}" "${dll_dirs}" "$@"
