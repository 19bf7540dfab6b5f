# Data files compiled into a library, so that nothing is read from disk at run time.
#
#   vorta_embed(TARGET NAMESPACE ns HEADER name.h ROOT dir FILES path ...)
#       Generates, at build time, "embedded/<HEADER>" and its source with the bytes of each file, and adds
#       them to TARGET (the header is on TARGET's private include path). Each file is named by its path relative
#       to ROOT, with "/" separators. The header declares, in namespace ns:
#
#           struct File { std::string_view name; std::span<const unsigned char> bytes; };
#           std::span<const File> files();   // in the order given
#
#       A changed file regenerates only its target's source; the header changes only when the list does.

set(VORTA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(vorta_embed target)
  cmake_parse_arguments(E "" "NAMESPACE;HEADER;ROOT" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  string(REGEX REPLACE "\\.h$" "" stem ${E_HEADER})
  set(out_h ${out_dir}/${E_HEADER})
  set(out_cpp ${out_dir}/${stem}.cpp)
  set(inputs)
  foreach(f IN LISTS E_FILES)
    list(APPEND inputs ${E_ROOT}/${f})
  endforeach()
  string(REPLACE ";" "|" files_arg "${E_FILES}")
  add_custom_command(
    OUTPUT ${out_h} ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DNAMESPACE=${E_NAMESPACE} -DROOT=${E_ROOT} "-DFILES=${files_arg}"
            -DOUT_H=${out_h} -DOUT_CPP=${out_cpp} -DHEADER=${E_HEADER} -P ${VORTA_EMBED_SCRIPT}
    DEPENDS ${inputs} ${VORTA_EMBED_SCRIPT}
    COMMENT "Embedding ${E_HEADER}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_h})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
