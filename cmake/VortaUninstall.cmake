# `make uninstall`: removes every file the last installation from a build wrote, as that build's install manifest
# lists them, under the same DESTDIR (from the environment, as `cmake --install` reads it).
#
#   DESTDIR=<stage> cmake -DMANIFEST=<build>/install_manifest.txt -P cmake/VortaUninstall.cmake
#
# Folders stay: the ones the installation made (the launchd job folder) and the system's alike may hold files of
# others.
if(NOT MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (no installation was made from this build)")
endif()
file(STRINGS "${MANIFEST}" _files)
foreach(_file IN LISTS _files)
  set(_path "$ENV{DESTDIR}${_file}")
  if(IS_SYMLINK "${_path}" OR EXISTS "${_path}")
    message(STATUS "Removing: ${_path}")
    file(REMOVE "${_path}")
  endif()
endforeach()
