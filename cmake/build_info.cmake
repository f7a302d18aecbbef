# The version of the build and the installed layout: generated headers that the programs (the web
# build's too) include. Included from CMakeLists.txt once ruo's libraries exist.
include(GNUInstallDirs)

# The version: PROJECT_VERSION, with the checkout's commit appended (cmake/version.cmake), worked
# out when the build is configured, by the one who configures it: an install from this build (as
# another user too, for whom git may refuse the checkout) carries it. A new commit or another
# branch makes the next build configure again, so that it never goes stale.
set(RUO_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/ruo_version.hpp)
set(RUO_VERSION_TEXT ${CMAKE_BINARY_DIR}/generated/version.txt)
set(ruo_stamp_extra "${CMAKE_CXX_COMPILER_ID}-${CMAKE_CXX_COMPILER_VERSION}")
if(RUO_SANITIZE)
  string(APPEND ruo_stamp_extra "-sanitize")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                        -DHEADER=${RUO_VERSION_HEADER} -DTEXT=${RUO_VERSION_TEXT}
                        -DSTAMP_EXTRA=${ruo_stamp_extra} -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake/version.cmake failed")
endif()
file(STRINGS ${RUO_VERSION_TEXT} RUO_FULL_VERSION LIMIT_COUNT 1)
# The files that say which commit the checkout is at: HEAD, the branch it names, the packed refs.
find_package(Git QUIET)
if(GIT_FOUND)
  foreach(name HEAD packed-refs)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute
                            --git-path ${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(path AND EXISTS ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endforeach()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(branch)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse
                            --path-format=absolute --git-path ${branch}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(path AND EXISTS ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
  endif()
endif()

# Where the installed program finds its data and its modules: relative to its own folder.
set(RUO_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/ruo)
set(RUO_MODULE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/ruo)
file(RELATIVE_PATH RUO_DATA_FROM_PROGRAM /${CMAKE_INSTALL_BINDIR} /${RUO_DATA_DESTINATION})
file(RELATIVE_PATH RUO_MODULES_FROM_PROGRAM /${CMAKE_INSTALL_BINDIR} /${RUO_MODULE_DESTINATION})
configure_file(${CMAKE_SOURCE_DIR}/cmake/ruo_install_layout.hpp.in
               ${CMAKE_BINARY_DIR}/generated/ruo_install_layout.hpp @ONLY)

