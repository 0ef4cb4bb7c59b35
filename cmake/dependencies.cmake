# Every outside library the tree uses, looked up once here (all come from the Debian
# packages of scripts/install-deps.sh). The folders link the imported targets named
# below and look nothing up themselves; a missing package stops the configure step.
#
#   Threads::Threads  ZLIB::ZLIB  OpenSSL::SSL  OpenSSL::Crypto  SQLite::SQLite3
#   pugixml::pugixml  CURL::libcurl  nlohmann_json::nlohmann_json  Boost::headers
#   simdjson::simdjson
#   Qt6::Widgets      PkgConfig::ISAL (ISA-L)  PkgConfig::HTTPLIB (cpp-httplib)
#   PkgConfig::OMNIORB and OLM_OMNIIDL (omniORB and its IDL compiler)
#   with the tests: GTest::gtest  GTest::gmock  Qt6::Test
#   with the benchmarks: benchmark::benchmark
#
# The Windows cross build finds its own libraries (cmake/WinDeps.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WinDeps.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(pugixml REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
# The signing service's request bodies: large strings scanned with SIMD.
find_package(simdjson REQUIRED)
find_package(Boost 1.74 REQUIRED)  # Beast and Asio, header-only

# The CRC-32 on the processor's carry-less multiply.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET GLOBAL libisal)
# The stand-in server's answer cache hashes with xxHash, compiled in from its header
# (XXH_INLINE_ALL): only the header is needed.
pkg_check_modules(XXHASH REQUIRED libxxhash)
# Debian builds cpp-httplib as a shared library; pkg-config gives its flags.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
# The CORBA transport of the server-interface library and the server's CORBA face.
pkg_check_modules(OMNIORB REQUIRED IMPORTED_TARGET GLOBAL omniORB4)
find_program(OLM_OMNIIDL omniidl REQUIRED)

set(OLM_QT_COMPONENTS Widgets)
if(OLM_BUILD_TESTS)
  list(APPEND OLM_QT_COMPONENTS Test)
endif()
find_package(Qt6 REQUIRED COMPONENTS ${OLM_QT_COMPONENTS})

if(OLM_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(OLM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
