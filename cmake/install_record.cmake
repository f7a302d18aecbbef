# The record of an install, which make uninstall reads (cmake/uninstall.cmake): the folders that
# the install made, deepest first, each with a "/" at its end, then the files it put, one path a
# line, without the DESTDIR. `make install` asks for it with -DRUO_INSTALL_RECORD=ON; it is then
# written into the install itself, as <prefix>/share/ruo/install-record.txt (listed in it too), and
# nothing is written into the build folder, which may be another user's. Other installs (CPack's,
# a plain cmake --install) leave CMake's install_manifest.txt in the build folder as ever.
# Included by the install script (cmake_install.cmake) from cmake/install.cmake.

set(RUO_INSTALL_RECORD_NAME share/ruo/install-record.txt)

# Before anything is put: every folder, up to the prefix, that the install is about to make for
# RUO_DESTINATIONS.
macro(ruo_install_record_folders)
  set(RUO_CREATED_FOLDERS)
  foreach(destination ${RUO_DESTINATIONS})
    set(folder "${CMAKE_INSTALL_PREFIX}/${destination}")
    while(NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}" AND NOT folder STREQUAL CMAKE_INSTALL_PREFIX)
      list(APPEND RUO_CREATED_FOLDERS "${folder}/")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES RUO_CREATED_FOLDERS)
  # Deepest first: a longer path is never the parent of a shorter one.
  list(SORT RUO_CREATED_FOLDERS ORDER DESCENDING)
endmacro()

# After everything: the record, and the end of the install script (CMake's own manifest would go
# into the build folder).
macro(ruo_install_record_write)
  if(RUO_INSTALL_RECORD)
    set(record "${CMAKE_INSTALL_PREFIX}/${RUO_INSTALL_RECORD_NAME}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${record}")
    list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
    string(REPLACE ";" "\n" lines "${RUO_CREATED_FOLDERS};${CMAKE_INSTALL_MANIFEST_FILES}")
    string(REGEX REPLACE "^\n" "" lines "${lines}")
    message(STATUS "Installing: $ENV{DESTDIR}${record}")
    file(WRITE "$ENV{DESTDIR}${record}" "${lines}\n")
    return()
  endif()
endmacro()
