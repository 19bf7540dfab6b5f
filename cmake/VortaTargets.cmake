# Helpers every module uses, so a module's CMakeLists.txt says only what it is made of.
#
#   vorta_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#       A static library NAME with include paths rooted at src/.
#   vorta_module_tests(NAME [CONCURRENT] SOURCES ... [DEPS ...])
#       One GoogleTest program NAME_test for the module; its tests are listed when CTest runs. CONCURRENT marks
#       a module whose tests run threads against each other: the ThreadSanitizer build (VORTA_TSAN) builds
#       (target concurrent_tests) and lists those programs only.
#   vorta_program(NAME SOURCES ... [DEPS ...])
#       An executable in <build>/bin.
#   vorta_benchmark(NAME SOURCES ... [DEPS ...])
#       A Google Benchmark program NAME in <build>/bench (see bench/), with bench/support/ to include.
#   vorta_fuzz_target(NAME SOURCES ... [DEPS ...])
#       A libFuzzer program NAME in <build>/bin, only in the clang fuzz build (VORTA_FUZZ, make fuzz-*).

function(vorta_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC vorta_options ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

function(vorta_module_tests name)
  if(NOT VORTA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CONCURRENT" "" "SOURCES;DEPS" ${ARGN})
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
  set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  if(_tsan_skip)
    return()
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
  if(NOT VORTA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE vorta_options ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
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
