# The Debian package: `cpack --preset release` (or `cpack` in a build folder) makes
# telvora_<version>_<arch>.deb from what `cmake --install` installs.
set(TELVORA_PACKAGE_MAINTAINER "TELVORA maintainers <maintainers@telvora.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvora)
set(CPACK_PACKAGE_VENDOR "TELVORA")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "caller-ID display for a caller-ID receiver on a serial port")
# Lines of the long description, kept under 80 columns as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION "TELVORA shows who is calling. A caller-ID receiver on a serial port sends\n\
a block of text for every incoming call; TELVORA keeps each block in a log and\n\
lists the callers' numbers beside it. Its window is in Japanese.\n\
.\n\
telvora-sim, a caller-ID receiver on a pseudo-terminal, comes with it, to try\n\
TELVORA without one. TELVORA is free software under the MIT licence.")
set(CPACK_PACKAGE_CONTACT ${TELVORA_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TELVORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binary (Qt D-Bus among them, for the desktop notifications); the fonts are
# what the window needs to draw its Japanese texts and the symbols that stand for control characters
# (FreeSans), which no Japanese face has; Qt's Wayland plug-in shows the window on a Wayland desktop that
# runs no X server; Qt's translations hold the Japanese of Qt's own texts (context menus, the command
# line's messages).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-ipafont-gothic | fonts-noto-cjk, fonts-freefont-ttf, qt6-wayland, qt6-translations-l10n")

include(CPack)
