# The version of the build and the installed layout: generated headers that the programs (the web
# build's too) include. Included from CMakeLists.txt once ruo's libraries exist.
include(GNUInstallDirs)

# The version: PROJECT_VERSION, with the checkout's commit appended (cmake/version.cmake), worked
# out at every build so that it never goes stale.
set(RUO_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/ruo_version.hpp)
set(RUO_VERSION_TEXT ${CMAKE_BINARY_DIR}/generated/version.txt)
set(ruo_stamp_extra "${CMAKE_CXX_COMPILER_ID}-${CMAKE_CXX_COMPILER_VERSION}")
if(RUO_SANITIZE)
  string(APPEND ruo_stamp_extra "-sanitize")
endif()
add_custom_target(ruo_version
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DHEADER=${RUO_VERSION_HEADER} -DTEXT=${RUO_VERSION_TEXT}
          -DSTAMP_EXTRA=${ruo_stamp_extra} -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
  BYPRODUCTS ${RUO_VERSION_HEADER} ${RUO_VERSION_TEXT}
  COMMENT "Working out the version")
foreach(target ruo_frontend ruo_app ruo-window)
  if(TARGET ${target})
    add_dependencies(${target} ruo_version)
  endif()
endforeach()

# Where the installed program finds its data and its modules: relative to its own folder.
set(RUO_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/ruo)
set(RUO_MODULE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/ruo)
file(RELATIVE_PATH RUO_DATA_FROM_PROGRAM /${CMAKE_INSTALL_BINDIR} /${RUO_DATA_DESTINATION})
file(RELATIVE_PATH RUO_MODULES_FROM_PROGRAM /${CMAKE_INSTALL_BINDIR} /${RUO_MODULE_DESTINATION})
configure_file(${CMAKE_SOURCE_DIR}/cmake/ruo_install_layout.hpp.in
               ${CMAKE_BINARY_DIR}/generated/ruo_install_layout.hpp @ONLY)

