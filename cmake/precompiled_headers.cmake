# Precompiled headers: much of a translation unit's compile time goes into the
# standard library, GoogleTest, nlohmann-json and Qt headers, parsed again for every
# source file. Each group below precompiles such a set once per build; the targets
# of the group reuse it (olm_use_precompiled_headers).
#
# A precompiled header is only valid for compiles with the flags it was made with
# (position-independent code, sanitizers, the macros its headers test), so every
# group's owner links what its users link and has their warning flags; where they
# differ all the same, the compiler's -Winvalid-pch (turned on by CMake, an error
# with OLM_WERROR) says so.
#
# Only targets whose sources include these headers gain: loading a large
# precompiled header costs more than parsing the few small headers of, say,
# common/ and platform/. The fuzz build (clang at -O1, where code generation
# outweighs parsing) does without.
if(OLM_FUZZ)
  option(OLM_PRECOMPILED_HEADERS "Precompile the heavy outside headers" OFF)
else()
  option(OLM_PRECOMPILED_HEADERS "Precompile the heavy outside headers" ON)
endif()

set(OLM_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <sstream> <stdexcept> <string> <string_view> <thread> <unordered_map> <utility>
  <vector>)
set(OLM_PCH_TESTS ${OLM_PCH_STD} <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
set(OLM_PCH_QT
  <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QTimer> <QScreen>
  <QProgressBar> <QPlainTextEdit> <QMessageBox> <QListWidget> <QVBoxLayout>
  <QHBoxLayout> <QKeyEvent> <QStyle>)

# olm_add_precompiled_header_group(group HEADERS headers... LIBS libraries...)
# An object library olm_pch_<group> that only makes the precompiled header.
function(olm_add_precompiled_header_group group)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "HEADERS;LIBS")
  set(stub ${CMAKE_BINARY_DIR}/olm_pch/${group}.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Generated: the owner of the precompiled headers of ${group}.\n")
  add_library(olm_pch_${group} OBJECT ${stub})
  target_link_libraries(olm_pch_${group} PRIVATE ${ARG_LIBS})
  target_precompile_headers(olm_pch_${group} PRIVATE ${ARG_HEADERS})
  # The warning flags change predefined macros too (-Wpedantic), so the owner has
  # its users' flags.
  olm_set_warnings(olm_pch_${group})
endfunction()

# olm_use_precompiled_headers(target group)
function(olm_use_precompiled_headers target group)
  if(OLM_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM olm_pch_${group})
  endif()
endfunction()

if(OLM_PRECOMPILED_HEADERS)
  # Our static libraries (no position-independent code).
  olm_add_precompiled_header_group(lib HEADERS ${OLM_PCH_STD} <nlohmann/json.hpp>
    LIBS nlohmann_json::nlohmann_json)
  # Our Qt library (Qt asks for position-independent code; Qt is Linux-only).
  if(NOT WIN32)
    olm_add_precompiled_header_group(lib_qt HEADERS ${OLM_PCH_STD} ${OLM_PCH_QT}
      LIBS Qt6::Widgets)
  endif()
  if(OLM_BUILD_TESTS)
    olm_add_precompiled_header_group(tests HEADERS ${OLM_PCH_TESTS}
      LIBS GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
    if(NOT WIN32)
      olm_add_precompiled_header_group(tests_qt HEADERS ${OLM_PCH_TESTS} ${OLM_PCH_QT}
        LIBS GTest::gtest GTest::gmock nlohmann_json::nlohmann_json Qt6::Widgets)
    endif()
  endif()
endif()
