# The outside libraries of the Windows cross build (cmake/toolchains/*.cmake), with
# the imported targets the Linux build uses, so the folders link the same names:
#
#   Threads::Threads  ZLIB::ZLIB (static, libz-mingw-w64-dev)
#   OpenSSL::SSL  OpenSSL::Crypto (DLLs)  OLM_WIN_GOST_ENGINE (the engine DLL's path)
#   CURL::libcurl (static, Schannel, HTTP and HTTPS only)  pugixml::pugixml  simdjson::simdjson
#   nlohmann_json::nlohmann_json  Boost::headers (header-only, from /usr/include)
#   with the tests: GTest::gtest  GTest::gmock  GTest::gtest_main
#
# All but zlib and the header-only ones come from the cache that
# scripts/build-win-deps.sh fills: ${OLM_WIN_DEPS}/<win64|win32>/ (the toolchain
# file sets OLM_WIN_DEPS_PREFIX). The win64 build runs its programs under Wine:
# CMAKE_CROSSCOMPILING_EMULATOR is scripts/wine-run.sh with a prefix in the build
# folder and the folders of the DLLs the programs load.
if(NOT OLM_WIN_DEPS_PREFIX)
  message(FATAL_ERROR "The Windows build needs a toolchain file of cmake/toolchains "
    "(the presets win64 and win32 name it).")
endif()
if(NOT EXISTS "${OLM_WIN_DEPS_PREFIX}/stamps")
  message(FATAL_ERROR "No libraries for ${OLM_WIN_ARCH} in ${OLM_WIN_DEPS_PREFIX}: "
    "run scripts/build-win-deps.sh ${OLM_WIN_ARCH} first.")
endif()

# Only the Windows parts of the tree build; the benchmarks are Linux-only.
set(OLM_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)

find_package(Threads REQUIRED)

# zlib goes into each program, so that no zlib1.dll needs to lie beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(OPENSSL_ROOT_DIR "${OLM_WIN_DEPS_PREFIX}")
set(OPENSSL_USE_STATIC_LIBS OFF)
find_package(OpenSSL 3 REQUIRED)
# OpenSSL's DLLs and the GOST engine that loads into them.
set(OLM_WIN_DLL_DIR "${OLM_WIN_DEPS_PREFIX}/bin")
set(OLM_WIN_GOST_ENGINE "${OLM_WIN_DEPS_PREFIX}/lib/engines-3/gost.dll")

# curl, static, on Schannel; built by curl's makefile for mingw, which makes no
# CMake package: the target is described here.
find_library(OLM_WIN_CURL_LIBRARY NAMES libcurl.a REQUIRED)
find_path(OLM_WIN_CURL_INCLUDE_DIR curl/curl.h REQUIRED)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${OLM_WIN_CURL_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${OLM_WIN_CURL_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;ws2_32;crypt32;bcrypt;advapi32")
find_package(pugixml CONFIG REQUIRED)
find_package(simdjson CONFIG REQUIRED)

# Header-only libraries: only their own folders of /usr/include, which the cache
# links into include/olm-headers (all of /usr/include would bring the build
# machine's C library headers in).
set(OLM_WIN_HEADERS "${OLM_WIN_DEPS_PREFIX}/include/olm-headers")
foreach(header boost nlohmann xxhash.h)
  if(NOT EXISTS "${OLM_WIN_HEADERS}/${header}")
    message(FATAL_ERROR "${OLM_WIN_HEADERS}/${header} is missing: run scripts/build-win-deps.sh")
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${OLM_WIN_HEADERS}")
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${OLM_WIN_HEADERS}"
  # Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>,
  # which this compiler's headers do not bring in on their own.
  INTERFACE_COMPILE_OPTIONS "SHELL:-include utility")
# The stand-in server's answer cache uses xxHash; its header is there for later.
set(XXHASH_INCLUDE_DIRS "${OLM_WIN_HEADERS}")

if(OLM_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
endif()

if(OLM_WIN_ARCH STREQUAL "win64")
  # The folders Wine looks for DLLs in: OpenSSL's, and the compiler's runtime for
  # programs that do not link it statically.
  file(GLOB runtime_dirs LIST_DIRECTORIES true "/usr/lib/gcc/${OLM_MINGW_TRIPLE}/*-posix")
  set(OLM_WIN_DLL_PATH "${OLM_WIN_DLL_DIR}" "/usr/${OLM_MINGW_TRIPLE}/lib" ${runtime_dirs})
  list(JOIN OLM_WIN_DLL_PATH ":" dll_path)
  set(OLM_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;${OLM_WINE_PREFIX};${dll_path}")
  set(OLM_WINE_RUN "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh")
endif()
