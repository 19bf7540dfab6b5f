# Helpers every module uses, so a module's CMakeLists.txt says only what it is made of.
#
#   vorta_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH header ...])
#       A static library NAME with include paths rooted at src/.
#   vorta_module_tests(NAME [CONCURRENT] [ACCOUNTS] SOURCES ... [DEPS ...] [PCH header ...])
#       One GoogleTest program NAME_test for the module; its tests are listed when CTest runs. CONCURRENT marks
#       a module whose tests run threads against each other: the ThreadSanitizer build (VORTA_TSAN) builds
#       (target concurrent_tests) and lists those programs only. ACCOUNTS runs the program inside
#       tests/private_accounts.py, as the system tests run: a root run renders as the render account, which
#       that gives it in a private copy of the user database.
#   vorta_program(NAME SOURCES ... [DEPS ...])
#       An executable in <build>/bin.
#   vorta_benchmark(NAME SOURCES ... [DEPS ...])
#       A Google Benchmark program NAME in <build>/bench (see bench/), with bench/support/ to include.
#   vorta_fuzz_target(NAME CORPUS folder SOURCES ... [DEPS ...])
#       A libFuzzer program NAME in <build>/bin, in the clang fuzz build (VORTA_FUZZ, make fuzz-*), and in the
#       sanitized clang test build, where the CTest test fuzz.NAME runs it once over its seed corpus (no
#       fuzzing), so that the program keeps building and its seeds keep passing.
#
# With VORTA_PCH (the clang test build), modules and programs compile with one precompiled header of the
# standard and library headers most sources include, test programs with a second one that adds GoogleTest
# and GoogleMock; each is built once and reused by every target (docs/build-cost.md). PCH names headers of
# ours (rooted at src/) that most of a target's sources include and that cost each of them seconds: the
# target then builds a precompiled header of its own, the shared headers and these.

# The headers of the two precompiled headers: what a third or more of the sources include, and nothing of
# ours (a change to our headers would rebuild everything). spdlog stays out: its inline implementation in a
# precompiled header is compiled again in every unit that uses it.
set(VORTA_PCH_HEADERS
    <algorithm> <array> <chrono> <cstddef> <cstdint> <filesystem> <fstream> <functional> <map> <memory>
    <mutex> <optional> <span> <string> <string_view> <thread> <utility> <variant> <vector>
    <fmt/format.h> <nlohmann/json.hpp> <boost/describe/class.hpp> <boost/describe/enum.hpp>
    <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>)
set(VORTA_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

if(VORTA_PCH)
  # Written only when its text changes, so that configuring again rebuilds nothing.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vorta_pch.cpp CONTENT "// The precompiled headers' holder: no code of its own.\n")
  add_library(vorta_pch STATIC ${CMAKE_BINARY_DIR}/vorta_pch.cpp)
  target_link_libraries(vorta_pch PRIVATE vorta_options vorta_boost fmt::fmt nlohmann_json::nlohmann_json)
  # The holders have C++ sources alone, so a C source of a target that reuses their header compiles without.
  target_precompile_headers(vorta_pch PRIVATE ${VORTA_PCH_HEADERS})
  if(VORTA_TESTS)
    add_library(vorta_pch_test STATIC ${CMAKE_BINARY_DIR}/vorta_pch.cpp)
    target_link_libraries(vorta_pch_test PRIVATE vorta_options vorta_boost fmt::fmt nlohmann_json::nlohmann_json
                                                 GTest::gmock)
    target_precompile_headers(vorta_pch_test PRIVATE ${VORTA_PCH_HEADERS} ${VORTA_PCH_TEST_HEADERS})
  endif()
endif()

# Compiles the target with the precompiled header of its kind (vorta_pch or vorta_pch_test) when there is one,
# or with one of its own that adds the headers of ours given after the holder. The header brings Asio's
# headers into every unit, and with them references to Asio's compiled part (vorta_asio, in commons), which
# the target then links even if its own code uses no Asio.
function(vorta_use_pch name holder)
  if(NOT VORTA_PCH)
    return()
  endif()
  if(ARGN)
    set(_own ${VORTA_PCH_HEADERS})
    if(holder STREQUAL "vorta_pch_test")
      list(APPEND _own ${VORTA_PCH_TEST_HEADERS})
    endif()
    foreach(_header IN LISTS ARGN)
      list(APPEND _own ${PROJECT_SOURCE_DIR}/src/${_header})
    endforeach()
    target_precompile_headers(${name} PRIVATE ${_own})
  else()
    target_precompile_headers(${name} REUSE_FROM ${holder})
  endif()
  target_link_libraries(${name} PRIVATE vorta_asio)
endfunction()

function(vorta_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC vorta_options ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  vorta_use_pch(${name} vorta_pch ${M_PCH})
endfunction()

function(vorta_module_tests name)
  if(NOT VORTA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CONCURRENT;ACCOUNTS" "" "SOURCES;DEPS;PCH" ${ARGN})
  # The ThreadSanitizer build keeps the other test programs as targets (their modules may refer to them)
  # but neither builds nor runs them.
  set(_tsan_skip OFF)
  if(VORTA_TSAN AND NOT T_CONCURRENT)
    set(_tsan_skip ON)
  endif()
  if(_tsan_skip)
    add_executable(${name}_test EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name}_test ${T_SOURCES})
  endif()
  target_link_libraries(${name}_test PRIVATE ${name} ${T_DEPS} GTest::gmock GTest::gtest_main)
  vorta_use_pch(${name}_test vorta_pch_test ${T_PCH})
  set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  if(_tsan_skip)
    return()
  endif()
  if(T_ACCOUNTS)
    # CTest lists and runs the program through it.
    set_target_properties(${name}_test PROPERTIES CROSSCOMPILING_EMULATOR
                          "${VORTA_PYTHON};${PROJECT_SOURCE_DIR}/tests/private_accounts.py")
  endif()
  # Listing the tests of a large sanitized program the first time (its pages not yet cached) on a loaded
  # machine took longer than the default 5 s, which fails the whole run before any test.
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "VORTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_CONCURRENT)
    if(NOT TARGET concurrent_tests)
      add_custom_target(concurrent_tests)
    endif()
    add_dependencies(concurrent_tests ${name}_test)
  endif()
endfunction()

function(vorta_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE vorta_options ${P_DEPS})
  vorta_use_pch(${name} vorta_pch)
endfunction()

function(vorta_benchmark name)
  if(NOT VORTA_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE vorta_options ${B_DEPS} benchmark::benchmark)
  # The benchmarks' shared helpers: #include "support/measure.h".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

function(vorta_fuzz_target name)
  set(_replay OFF)
  if(VORTA_TESTS AND VORTA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_replay ON)
  endif()
  if(NOT VORTA_FUZZ AND NOT _replay)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE vorta_options ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(_replay)
    # -runs=0: each seed once, then the program ends; nothing is written to the folder.
    add_test(NAME fuzz.${name} COMMAND ${name} -runs=0 ${F_CORPUS})
  endif()
endfunction()

#   vorta_subfolders()
#       Adds every direct subfolder of the current folder that has a CMakeLists.txt, in name order: a module
#       that is a folder of libraries (one per area) lists itself this way.
function(vorta_subfolders)
  file(GLOB _lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _lists)
  foreach(_list IN LISTS _lists)
    get_filename_component(_dir ${_list} DIRECTORY)
    add_subdirectory(${_dir})
  endforeach()
endfunction()
