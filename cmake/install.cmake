# `make install` / `make uninstall` and the Debian package (`make deb`, CPack's DEB generator):
# the man pages, the icon, the completions, the desktop entry. Included at the end of
# CMakeLists.txt, after cmake/build_info.cmake (the version, the installed layout).

# Man pages: one scdoc source each in man/, the version filled in, compressed as Debian wants.
# Made and installed when scdoc is found (make run does not install it; make build, make install
# and make deb do).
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
            -DDATADIR=${CMAKE_INSTALL_FULL_DATADIR}
            -DMODULEDIR=${CMAKE_INSTALL_PREFIX}/${RUO_MODULE_DESTINATION} -DSCDOC=${SCDOC}
            -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${source} ${RUO_VERSION_TEXT} ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Man page ${page}")
  list(APPEND ruo_man_pages ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${ruo_man_pages})

# The icon, drawn from the title picture by tools/make_icon.cpp, at the sizes of the hicolor
# theme's menus, panels and launchers, and as SVG (the picture's pixels).
set(RUO_ICON_SIZES 16 24 32 48 64 128 256)
set(ruo_icons ${CMAKE_BINARY_DIR}/icons/scalable/ruo.svg)
foreach(size ${RUO_ICON_SIZES})
  list(APPEND ruo_icons ${CMAKE_BINARY_DIR}/icons/${size}/ruo.png)
endforeach()
add_custom_command(OUTPUT ${ruo_icons}
  COMMAND make_icon ${CMAKE_BINARY_DIR}/icons ${RUO_ICON_SIZES} scalable
  DEPENDS make_icon
  COMMENT "Drawing the icon")
add_custom_target(icons ALL DEPENDS ${ruo_icons})

# The changelog under Debian's name for a native package's, compressed as Debian wants, with the
# version of this build at its top: each package's doc folder holds it.
set(ruo_changelog ${CMAKE_BINARY_DIR}/dist/changelog.gz)
add_custom_command(OUTPUT ${ruo_changelog}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/dist/changelog -DOUTPUT=${ruo_changelog}
          -DVERSION=${RUO_FULL_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/changelog.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/dist/changelog ${CMAKE_SOURCE_DIR}/cmake/changelog.cmake
          ${RUO_VERSION_TEXT})
add_custom_target(changelog ALL DEPENDS ${ruo_changelog})

# What an install puts, in two components that are also the two Debian packages: "ruo" (the demo,
# the window module, ruo-unzip, their pages, the desktop entry, the icon, the AppStream metainfo)
# and "ruo-tools" (ruo-pack and the recorder module, which need FFmpeg's libraries).
# zsh's own functions are in Debian's vendor-completions folder; a local zsh looks in site-functions.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(RUO_ZSH_DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(RUO_ZSH_DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()
set(RUO_TOOLS_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/ruo-tools)
set(RUO_METAINFO_ID org.example.ruo)
# Everything the install takes from the build: `make install` builds this target, not the tests.
# Its stamp tells an install by another user (scripts/install.sh) that the build was made.
add_custom_target(installed ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/installed.stamp)
add_dependencies(installed ruo man_pages icons changelog)
# The folders that an install is going to make, up to the prefix, for the install's record
# (cmake/install_record.cmake).
set(ruo_destinations ${CMAKE_INSTALL_BINDIR} ${RUO_MODULE_DESTINATION} ${RUO_DATA_DESTINATION}
    ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    ${RUO_ZSH_DESTINATION} ${CMAKE_INSTALL_DOCDIR} ${RUO_TOOLS_DOCDIR})
foreach(size ${RUO_ICON_SIZES})
  list(APPEND ruo_destinations ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
list(APPEND ruo_destinations ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(CODE "set(RUO_DESTINATIONS \"${ruo_destinations}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/install_record.cmake\")
ruo_install_record_folders()")

install(TARGETS ruo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ruo)
if(TARGET ruo-unzip)
  install(TARGETS ruo-unzip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ruo)
  add_dependencies(installed ruo-unzip)
endif()
if(TARGET ruo-window)
  install(TARGETS ruo-window LIBRARY DESTINATION ${RUO_MODULE_DESTINATION} COMPONENT ruo)
  add_dependencies(installed ruo-window)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/data/ruo.kvf DESTINATION ${RUO_DATA_DESTINATION} COMPONENT ruo)
foreach(page ${ruo_man_pages})
  get_filename_component(name ${page} NAME)
  set(component ruo)
  if(name STREQUAL "ruo-pack.1.gz")
    if(NOT TARGET ruo-pack)
      continue()
    endif()
    set(component ruo-tools)
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
foreach(size ${RUO_ICON_SIZES})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${size}/ruo.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT ruo)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/icons/scalable/ruo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ruo)
install(FILES ${CMAKE_SOURCE_DIR}/dist/${RUO_METAINFO_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ruo)
# bash loads a command's completion from a file of the command's name: one file serves all three.
foreach(program ruo ruo-unzip)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/dist/completion/ruo.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program}
          COMPONENT ruo)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/dist/completion/_ruo DESTINATION ${RUO_ZSH_DESTINATION}
        COMPONENT ruo)
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${CMAKE_SOURCE_DIR}/dist/README ${ruo_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ruo)
# The desktop entry starts the installed program: it names the prefix of the install (cmake
# --install --prefix may change it), so it is written at install time.
install(CODE "set(RUO_DESKTOP_SOURCE \"${CMAKE_SOURCE_DIR}/dist/ruo.desktop.in\")
set(RUO_PROGRAM \"${CMAKE_INSTALL_BINDIR}/ruo\")
set(RUO_DESKTOP_DESTINATION \"${CMAKE_INSTALL_DATADIR}/applications\")" COMPONENT ruo)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake COMPONENT ruo)

if(TARGET ruo-pack)
  install(TARGETS ruo-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ruo-tools)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/completion/ruo.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ruo-pack
          COMPONENT ruo-tools)
  add_dependencies(installed ruo-pack)
endif()
if(TARGET ruo-record)
  install(TARGETS ruo-record LIBRARY DESTINATION ${RUO_MODULE_DESTINATION} COMPONENT ruo-tools)
  add_dependencies(installed ruo-record)
endif()
if(TARGET ruo-pack OR TARGET ruo-record)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${ruo_changelog}
          DESTINATION ${RUO_TOOLS_DOCDIR} COMPONENT ruo-tools)
endif()

# Last: the record of what the install put, for make uninstall (cmake/install_record.cmake).
install(CODE "ruo_install_record_write()")

include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)

# The install test installs from this build folder: everything it installs is built first.
if(TARGET app_tests)
  add_dependencies(app_tests installed)
  # The desktop entry started as a desktop starts it, F12 pressed in its window.
  if(TARGET ruo-window)
    add_test(NAME DesktopEntry.F12WritesIntoTheHomeFolder
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app/desktop_entry_test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_COMMAND})
    set_tests_properties(DesktopEntry.F12WritesIntoTheHomeFolder PROPERTIES SKIP_RETURN_CODE 77
                         TIMEOUT 120)
  endif()
endif()
