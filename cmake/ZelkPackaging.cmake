# The Debian package: `cpack -G DEB` in a build folder (the release preset)
# packs what `cmake --install` installs, under /usr. The libraries the
# programs link come from dpkg-shlibdeps; the tools they run are listed.
set(ZELK_PACKAGE_MAINTAINER "Orvanta developers <packaging@orvanta.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

# The package carries the application's own version.
file(STRINGS ${PROJECT_SOURCE_DIR}/ui/shell/src/setup.hpp _zelk_version_line REGEX "kVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ZELK_APP_VERSION "${_zelk_version_line}")

set(CPACK_PACKAGE_NAME orvanta-desktop)
set(CPACK_PACKAGE_VENDOR Orvanta)
set(CPACK_PACKAGE_VERSION ${ZELK_APP_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvanta desktop application and browser host")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop side of Orvanta, a local-first secrets vault for AI coding agents: the application\
 orvanta-ui (tray icon, main window, popover and quick access) and the browser native-messaging host\
 zelk-browser-host. Both talk to the vault daemon zelkd, which is packaged separately.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The polkit action goes to the one folder polkitd reads, an absolute path.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkcheck for the presence prompt, the session bus for activation and the
# tray, xdg-open for web links; libcurl for the update check, which loads it
# when it runs (so the library scan does not see it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "polkitd, dbus-user-session | dbus-x11, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

include(CPack)
