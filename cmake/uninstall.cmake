# make uninstall: removes every file that the install manifest MANIFEST lists, then the folders
# that the install made (the record CREATED), deepest first, when nothing else is left in them.
# DESTDIR (in the environment) must be the one the install was given.
# Run with cmake -DMANIFEST=... -DCREATED=... -P.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST}: no install to undo (run make install first)")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/install_record.cmake)
read_install_record("${CREATED}" folders installed_into)
if(NOT installed_into STREQUAL "$ENV{DESTDIR}")
  message(FATAL_ERROR "the install was made with DESTDIR='${installed_into}', not "
                      "'$ENV{DESTDIR}': run make uninstall DESTDIR='${installed_into}'")
endif()
file(STRINGS "${MANIFEST}" files)
foreach(file ${files})
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()
# Deepest first: a longer path is never the parent of a shorter one.
list(SORT folders ORDER DESCENDING)
foreach(folder ${folders})
  set(folder "$ENV{DESTDIR}${folder}")
  if(IS_DIRECTORY "${folder}")
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(NOT left)
      message(STATUS "Removing ${folder}/")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
file(REMOVE "${MANIFEST}" "${CREATED}")
