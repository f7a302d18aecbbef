# make deb: two Debian packages from one build, with CPack's DEB generator, one a component of
# the install (cmake/install.cmake): ruo (the demo, the window module, ruo-unzip) and ruo-tools
# (ruo-pack and the recorder module). Each one's dependencies are what dpkg-shlibdeps finds in its
# ELF files, the modules that ruo opens with dlopen among them, so that playing the demo does not
# pull FFmpeg. scripts/deb_finish.sh then adds what CPack cannot write (Multi-Arch).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruo)
set(CPACK_PACKAGE_VENDOR "The ruo developers")
set(CPACK_PACKAGE_CONTACT "The ruo developers <ruo@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ruo ruo-tools)
set(CPACK_DEBIAN_RUO_PACKAGE_NAME ruo)
set(CPACK_DEBIAN_RUO_DESCRIPTION "small DOS-era VGA demo rebuilt natively
ruo plays a small DOS-era VGA demo on a model of the PC it was made for: it
unpacks its animation from a ZIP archive with its own deflate decoder, shows a
title picture, then loops the animation until Esc, in a window, in a terminal
or headless.
.
The package also holds ruo-unzip, the demo's ZIP unpacker run as an extractor
of ordinary archives.")
set(CPACK_DEBIAN_RUO_PACKAGE_SUGGESTS ruo-tools)
set(CPACK_DEBIAN_RUO-TOOLS_PACKAGE_NAME ruo-tools)
set(CPACK_DEBIAN_RUO-TOOLS_DESCRIPTION "data files and recordings for the ruo demo
ruo-pack makes a data file for the ruo demo from your own pictures or clip
(anything FFmpeg decodes, and animated WebP), with palettes chosen by
libimagequant.
.
The package also holds the recorder module of ruo, with which ruo --record
writes the demo as MP4, WebM or GIF.")
# Section and the desktop entry's Categories (Graphics) agree. (Debian's games section would put
# ruo in /usr/games.)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};ruo;ALL;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VERSION "${RUO_FULL_VERSION}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${RUO_FULL_VERSION}")
# The recorder module must come from the same build as ruo.
set(CPACK_DEBIAN_RUO-TOOLS_PACKAGE_DEPENDS "ruo (= ${RUO_FULL_VERSION})")
include(CPack)
