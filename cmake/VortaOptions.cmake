# Compiler flags shared by every target of the project, collected in the interface target vorta_options.
add_library(vorta_options INTERFACE)
target_compile_options(vorta_options INTERFACE -Wall -Wextra -Wpedantic)
if(VORTA_WERROR)
  target_compile_options(vorta_options INTERFACE -Werror)
endif()

if(VORTA_SANITIZE AND VORTA_TSAN)
  message(FATAL_ERROR "VORTA_SANITIZE and VORTA_TSAN cannot be combined")
endif()
# The sanitizers of the test build and of the fuzz build: one list, so that what compiles in one compiles in the
# other (the fuzz targets also run their seeds in the test build).
set(VORTA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14 cannot emit the check of calls through mistyped function pointers for the split parts of a
  # coroutine ("Cannot represent a difference across sections"); GCC has no such check at all.
  list(APPEND VORTA_SANITIZER_FLAGS -fno-sanitize=function)
endif()
if(VORTA_SANITIZE)
  # Every UndefinedBehaviorSanitizer check stays on: leaving out vptr or alignment (the two that catch least
  # here) saved no measurable compile time in the heaviest units, and the others find real faults
  # (docs/build-cost.md).
  add_compile_options(${VORTA_SANITIZER_FLAGS})
  add_link_options(${VORTA_SANITIZER_FLAGS})
endif()
# libFuzzer builds (make fuzz-*): everything instrumented for coverage, the fuzz programs link libFuzzer.
option(VORTA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VORTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORTA_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${VORTA_SANITIZER_FLAGS})
  add_link_options(${VORTA_SANITIZER_FLAGS})
endif()
if(VORTA_TSAN)
  # GCC warns about the fences inside Asio, which ThreadSanitizer does not model; nothing of ours is affected.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# Precompiled headers pay with clang, whose precompiled header is read lazily: a unit saves a third of its
# time, more than the header's one build costs. GCC reads its (much larger) file whole for every unit and
# saves next to nothing (docs/build-cost.md).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND VORTA_SANITIZE)
  set(_pch_default ON)
else()
  set(_pch_default OFF)
endif()
option(VORTA_PCH "Compile with precompiled standard and library headers" ${_pch_default})
if(VORTA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Without its build time inside, a precompiled header built again from the same sources is the same file,
  # which ccache needs to reuse what was compiled with it.
  target_compile_options(vorta_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
endif()

# The sanitized test build favours compile time (CI has two cores); -g1 keeps file and line in reports.
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)

# mold links the sanitized test programs four to six times faster than the default linker (the largest
# takes about 10 s instead of 60 s; docs/build-cost.md). Used when installed and the compiler can call it,
# the default linker otherwise; VORTA_USE_MOLD=OFF keeps the default linker.
option(VORTA_USE_MOLD "Link with mold when it is installed" ON)
if(VORTA_USE_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=mold VORTA_HAVE_MOLD)
  if(VORTA_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()
