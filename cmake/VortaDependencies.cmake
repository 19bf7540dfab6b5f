# Libraries from Debian packages (scripts/debian-packages). Modules link the imported targets named here.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)

# Boost.Asio with C++20 coroutines. Its non-template implementation is compiled once, in commons/asio.cpp
# (BOOST_ASIO_SEPARATE_COMPILATION), not in every source file that includes an Asio header. Each thread keeps
# up to 16 freed blocks of each kind (coroutine frames, handlers, posted functions) for reuse rather than Asio's
# 2: a request to an actor has some ten coroutine frames and handlers alive at once on its thread, and past the
# cache each one went to the heap and back. Every source that includes Asio gets the same value through this
# target, as the size is part of Asio's per-thread record.
add_library(vorta_boost INTERFACE)
target_link_libraries(vorta_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(vorta_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE
                                                 BOOST_ASIO_SEPARATE_COMPILATION
                                                 BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)

# msgpuck ships a static library and a header, without CMake or pkg-config files.
find_library(MSGPUCK_LIBRARY NAMES libmsgpuck.a msgpuck REQUIRED)
find_path(MSGPUCK_INCLUDE_DIR msgpuck.h REQUIRED)
add_library(msgpuck::msgpuck STATIC IMPORTED)
set_target_properties(msgpuck::msgpuck PROPERTIES IMPORTED_LOCATION ${MSGPUCK_LIBRARY}
                                                 INTERFACE_INCLUDE_DIRECTORIES ${MSGPUCK_INCLUDE_DIR})

if(VORTA_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VORTA_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The system tests run with Debian's interpreter and its packaged modules, never another python on PATH.
set(VORTA_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter of the system tests")

# ICU's character properties (general category, Grapheme_Extend) for the escapes of debug texts.
find_package(ICU REQUIRED COMPONENTS uc)
