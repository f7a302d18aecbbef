# make uninstall: removes every file that the record RECORD of an install lists, then the folders
# that the install made, deepest first, when nothing else is left in them (see
# cmake/install_record.cmake). DESTDIR (in the environment) is put before every path: RECORD is
# found under the DESTDIR and prefix that the install was given. Writes nothing elsewhere.
# Run with cmake -DRECORD=... -P.
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "${RECORD}: no install to undo there (make install PREFIX=... DESTDIR=... "
                      "takes the prefix and DESTDIR of the install)")
endif()
file(STRINGS "${RECORD}" paths)
set(folders)
foreach(path ${paths})
  if(path MATCHES "/$")
    list(APPEND folders "${path}")
    continue()
  endif()
  set(file "$ENV{DESTDIR}${path}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
foreach(folder ${folders})
  set(folder "$ENV{DESTDIR}${folder}")
  if(IS_DIRECTORY "${folder}")
    file(GLOB left "${folder}*" "${folder}.*")
    if(NOT left)
      message(STATUS "Removing ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
