# Windows i686 (the "win32" preset): what deploys beside 32-bit libraries. Built
# and checked here; this machine cannot run 32-bit x86 code, so its tests do not run.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(OLM_MINGW_TRIPLE i686-w64-mingw32)
set(OLM_WIN_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
