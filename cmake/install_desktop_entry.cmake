# Part of the install: writes the desktop entry for the prefix being installed to and installs it.
set(RUO_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${RUO_DESKTOP_SOURCE}" "${RUO_DESKTOP_STAGING}" @ONLY)
file(INSTALL "${RUO_DESKTOP_STAGING}"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${RUO_DESKTOP_DESTINATION}")
