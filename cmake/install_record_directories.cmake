# Part of the install (cmake_install.cmake runs it first): adds to the record
# RUO_CREATED_RECORD[_<component>].txt every folder, up to the prefix, that the install is about
# to make for RUO_DESTINATIONS, so that make uninstall removes those and no other (with the
# DESTDIR of the install, which the uninstall must be given too).
set(root "${CMAKE_INSTALL_PREFIX}")
set(record "${RUO_CREATED_RECORD}.txt")
if(CMAKE_INSTALL_COMPONENT)
  set(record "${RUO_CREATED_RECORD}_${CMAKE_INSTALL_COMPONENT}.txt")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/install_record.cmake)
read_install_record("${record}" created recorded_destdir)
if(NOT recorded_destdir STREQUAL "$ENV{DESTDIR}")
  set(created)  # the record of an install elsewhere: this one starts its own
endif()
foreach(destination ${RUO_DESTINATIONS})
  set(folder "${root}/${destination}")
  while(NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}" AND NOT folder STREQUAL root)
    list(APPEND created "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
string(REPLACE ";" "\n" lines "DESTDIR=$ENV{DESTDIR};${created}")
file(WRITE "${record}" "${lines}\n")
