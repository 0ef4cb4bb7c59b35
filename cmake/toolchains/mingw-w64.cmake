# The part of the Windows cross toolchains that both architectures share; the
# files beside it set OLM_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR and include it.
# Debian's mingw-w64 compilers of the posix thread model (std::thread, std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CMAKE_C_COMPILER ${OLM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OLM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${OLM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${OLM_MINGW_TRIPLE}-windres)

# The libraries built for Windows (scripts/build-win-deps.sh) and the compiler's
# own folder; never the build machine's /usr/include or /usr/lib.
if(NOT DEFINED OLM_WIN_DEPS)
  if(DEFINED ENV{OLM_WIN_DEPS})
    set(OLM_WIN_DEPS "$ENV{OLM_WIN_DEPS}")
  else()
    set(OLM_WIN_DEPS /var/cache/olm-win-deps)
  endif()
endif()
set(OLM_WIN_DEPS_PREFIX "${OLM_WIN_DEPS}/${OLM_WIN_ARCH}")
# try_compile projects see the toolchain file again; these reach them too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OLM_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${OLM_MINGW_TRIPLE} "${OLM_WIN_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, the thread library) and every library
# named by -l go into each program and DLL, so that a program needs no DLL of the
# compiler beside it. Libraries given by path (OpenSSL's import libraries) stay DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
