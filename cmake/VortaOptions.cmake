# Compiler flags shared by every target of the project, collected in the interface target vorta_options.
add_library(vorta_options INTERFACE)
target_compile_options(vorta_options INTERFACE -Wall -Wextra -Wpedantic)
if(VORTA_WERROR)
  target_compile_options(vorta_options INTERFACE -Werror)
endif()

if(VORTA_SANITIZE AND VORTA_TSAN)
  message(FATAL_ERROR "VORTA_SANITIZE and VORTA_TSAN cannot be combined")
endif()
if(VORTA_SANITIZE)
  # Every UndefinedBehaviorSanitizer check stays on: leaving out vptr or alignment (the two that catch least
  # here) saved no measurable compile time in the heaviest units, and the others find real faults
  # (docs/build-cost.md).
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
# libFuzzer builds (make fuzz-*): everything instrumented for coverage, the fuzz programs link libFuzzer.
option(VORTA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VORTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORTA_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VORTA_TSAN)
  # GCC warns about the fences inside Asio, which ThreadSanitizer does not model; nothing of ours is affected.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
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
