# Generated wire records and codec from .proto files (protoc with our plugin, tools/protoc-gen-wire).
#
#   include(VortaWire)
#   vorta_wire_sources(TARGET <library> PROTO_ROOT <dir> PROTOS <file.proto>...)
#
# For each PROTOS file (a path under PROTO_ROOT) protoc writes <name>.wire.h, <name>.wire.cpp and
# <name>.wire.records.cpp (two sources, so that a large file compiles in parallel) into the build tree at the file's path relative to PROTO_ROOT. The sources are added to <library>,
# which then exports the generated headers (#include "<name>.wire.h") and links module wire.
# Schema files import the generator's options as "wire/options.proto".
function(vorta_wire_sources)
  cmake_parse_arguments(W "" "TARGET;PROTO_ROOT" "PROTOS" ${ARGN})
  if(NOT W_TARGET OR NOT W_PROTO_ROOT OR NOT W_PROTOS)
    message(FATAL_ERROR "vorta_wire_sources: TARGET, PROTO_ROOT and PROTOS are required")
  endif()
  get_filename_component(_root ${W_PROTO_ROOT} ABSOLUTE)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${W_TARGET}_wire)
  set(_sources)
  set(_headers)
  foreach(_proto IN LISTS W_PROTOS)
    get_filename_component(_abs ${_proto} ABSOLUTE)
    file(RELATIVE_PATH _rel ${_root} ${_abs})
    string(REGEX REPLACE "\\.proto$" "" _base ${_rel})
    # protoc reads every file of the schema through its imports; any change regenerates all.
    add_custom_command(
      OUTPUT ${_out}/${_base}.wire.h ${_out}/${_base}.wire.cpp ${_out}/${_base}.wire.records.cpp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
      COMMAND protobuf::protoc --plugin=protoc-gen-wire=$<TARGET_FILE:protoc-gen-wire> --wire_out=${_out}
              -I ${_root} -I ${PROJECT_SOURCE_DIR}/src ${_rel}
      WORKING_DIRECTORY ${_root}
      DEPENDS ${W_PROTOS} ${PROJECT_SOURCE_DIR}/src/wire/options.proto protoc-gen-wire protobuf::protoc
      COMMENT "Generating wire records from ${_rel}"
      VERBATIM)
    list(APPEND _sources ${_out}/${_base}.wire.cpp ${_out}/${_base}.wire.records.cpp)
    list(APPEND _headers ${_out}/${_base}.wire.h)
  endforeach()
  # The generated sources are large and mechanical. In sanitized builds they keep AddressSanitizer but
  # are built without UndefinedBehaviorSanitizer and without inlining, which otherwise multiply their
  # compile time several times over; the hand-written runtime they call keeps every check.
  if(VORTA_SANITIZE)
    set_source_files_properties(${_sources} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=undefined;-fno-inline")
  endif()
  target_sources(${W_TARGET} PRIVATE ${_sources} ${_headers})
  target_include_directories(${W_TARGET} PUBLIC ${_out})
  target_link_libraries(${W_TARGET} PUBLIC wire)
endfunction()
