# Windows x86-64 (the "win64" preset): built here and tested under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OLM_MINGW_TRIPLE x86_64-w64-mingw32)
set(OLM_WIN_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
