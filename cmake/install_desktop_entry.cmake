# Part of the install: writes the desktop entry for the prefix being installed to, straight into
# its place (nothing is written into the build folder).
set(RUO_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(entry "${CMAKE_INSTALL_PREFIX}/${RUO_DESKTOP_DESTINATION}/ruo.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${RUO_DESKTOP_SOURCE}" "$ENV{DESTDIR}${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
