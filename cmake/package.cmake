# make deb: the Debian package, with CPack's DEB generator. Its dependencies are what
# dpkg-shlibdeps finds in every ELF file of the package, the modules that ruo opens with dlopen
# (ruo-window.so, and so SDL2) among them, since they are shipped in it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruo)
set(CPACK_PACKAGE_VENDOR "The ruo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VGA demo rebuilt natively, with its ZIP tools")
set(CPACK_PACKAGE_DESCRIPTION
  "ruo plays a small DOS-era VGA demo on a model of the PC it was made for: it\n\
unpacks its animation from a ZIP archive with its own deflate decoder, shows a\n\
title picture, then loops the animation until Esc, in a window, in a terminal\n\
or headless.\n\
.\n\
The package also holds ruo-unzip, the demo's ZIP unpacker run as an extractor\n\
of ordinary archives, and ruo-pack, which makes a data file for the demo from\n\
your own pictures or clip.")
set(CPACK_PACKAGE_CONTACT "The ruo developers <ruo@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};ruo;ruo;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The version is known only at build time (the checkout's commit): read when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_project_config.cmake)
file(WRITE ${CMAKE_BINARY_DIR}/cpack_project_config.cmake
  "file(STRINGS \"${RUO_VERSION_TEXT}\" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)\n"
  "set(CPACK_DEBIAN_PACKAGE_VERSION \"\${CPACK_PACKAGE_VERSION}\")\n")
include(CPack)
