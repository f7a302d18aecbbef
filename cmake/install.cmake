# `make install` / `make uninstall` and the Debian package (`make deb`, CPack's DEB generator):
# the man pages, the icon, the completions, the desktop entry. Included at the end of
# CMakeLists.txt, after cmake/build_info.cmake (the version, the installed layout).

# Man pages: one scdoc source each in man/, the version filled in, compressed as Debian wants.
# Made and installed when scdoc is found.
find_program(SCDOC scdoc)
set(RUO_MAN_PAGES ON)
set(SCDOC_FOUND OFF)
if(SCDOC AND EXISTS "${SCDOC}")
  set(SCDOC_FOUND ON)
endif()
ruo_part(RUO_MAN_PAGES "the man pages" SCDOC_FOUND scdoc)
set(ruo_man_pages)
set(man_sources)
if(RUO_MAN_PAGES)
  file(GLOB man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.scd)
endif()
foreach(source ${man_sources})
  get_filename_component(page ${source} NAME_WLE)  # ruo.1
  get_filename_component(program ${page} NAME_WLE)  # ruo
  if(NOT TARGET ${program})
    continue()  # a program left out (see ruo_part) has its page left out too
  endif()
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output} -DVERSION_TEXT=${RUO_VERSION_TEXT}
            -DSCDOC=${SCDOC} -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${source} ${RUO_VERSION_TEXT} ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake ruo_version
    COMMENT "Man page ${page}")
  list(APPEND ruo_man_pages ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${ruo_man_pages})

# The icon, drawn from the title picture by tools/make_icon.cpp.
set(RUO_ICON_SIZES 48 64 128 256)
set(ruo_icons)
foreach(size ${RUO_ICON_SIZES})
  list(APPEND ruo_icons ${CMAKE_BINARY_DIR}/icons/${size}/ruo.png)
endforeach()
add_custom_command(OUTPUT ${ruo_icons}
  COMMAND make_icon ${CMAKE_BINARY_DIR}/icons ${RUO_ICON_SIZES}
  DEPENDS make_icon
  COMMENT "Drawing the icon")
add_custom_target(icons ALL DEPENDS ${ruo_icons})

# What `make install` puts (all of it in the one component "ruo").
# zsh's own functions are in Debian's vendor-completions folder; a local zsh looks in site-functions.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(RUO_ZSH_DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(RUO_ZSH_DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
# First the folders that this install is going to make, for make uninstall.
set(ruo_destinations ${CMAKE_INSTALL_BINDIR} ${RUO_MODULE_DESTINATION} ${RUO_DATA_DESTINATION}
    ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${RUO_ZSH_DESTINATION}
    ${CMAKE_INSTALL_DOCDIR})
foreach(size ${RUO_ICON_SIZES})
  list(APPEND ruo_destinations ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "set(RUO_CREATED_RECORD \"${CMAKE_BINARY_DIR}/install_directories\")
set(RUO_DESTINATIONS \"${ruo_destinations}\")" COMPONENT ruo)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_record_directories.cmake COMPONENT ruo)
install(TARGETS ruo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ruo)
foreach(program ruo-unzip ruo-pack)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ruo)
  endif()
endforeach()
foreach(module ruo-window ruo-record)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${RUO_MODULE_DESTINATION} COMPONENT ruo)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/data/ruo.kvf DESTINATION ${RUO_DATA_DESTINATION} COMPONENT ruo)
if(ruo_man_pages)
  install(FILES ${ruo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ruo)
endif()
foreach(size ${RUO_ICON_SIZES})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${size}/ruo.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT ruo)
endforeach()
# bash loads a command's completion from a file of the command's name: one file serves all three.
foreach(program ruo ruo-unzip ruo-pack)
  if(TARGET ${program})
    install(FILES ${CMAKE_SOURCE_DIR}/dist/completion/ruo.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program}
            COMPONENT ruo)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/dist/completion/_ruo DESTINATION ${RUO_ZSH_DESTINATION}
        COMPONENT ruo)
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ruo)
# The changelog under Debian's name for a native package's, compressed as Debian wants.
set(ruo_changelog ${CMAKE_BINARY_DIR}/dist/changelog.gz)
add_custom_command(OUTPUT ${ruo_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/dist/changelog > ${ruo_changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/dist/changelog)
add_custom_target(changelog ALL DEPENDS ${ruo_changelog})
install(FILES ${ruo_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ruo)
# The desktop entry starts ruo in the installed data folder: it names the prefix of the install
# (cmake --install --prefix may change it), so it is written at install time.
install(CODE "set(RUO_DESKTOP_SOURCE \"${CMAKE_SOURCE_DIR}/dist/ruo.desktop.in\")
set(RUO_DESKTOP_STAGING \"${CMAKE_BINARY_DIR}/dist/ruo.desktop\")
set(RUO_PROGRAM \"${CMAKE_INSTALL_BINDIR}/ruo\")
set(RUO_DATA_DESTINATION \"${RUO_DATA_DESTINATION}\")
set(RUO_DESKTOP_DESTINATION \"${CMAKE_INSTALL_DATADIR}/applications\")" COMPONENT ruo)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake COMPONENT ruo)

# make uninstall: removes what the manifest of the last install lists, and the folders that
# install made.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DCREATED=${CMAKE_BINARY_DIR}/install_directories.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what make install put")

include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)

# The install test installs from this build folder: everything it installs is built first.
if(TARGET app_tests)
  add_dependencies(app_tests man_pages icons changelog)
endif()
