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
# Debian revision 1 of the application's version: the package is not a
# native one, so its changelog is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkcheck for the presence prompt, the session bus for activation and the
# tray, xdg-open for web links; libcurl for the update check, which loads it
# when it runs (so the library scan does not see it).
# The pages agree their channel with the application with WebCrypto's X25519,
# which WebKit turned on by default in December 2024: its first stable
# WebKitGTK release is 2.48.0. The library scan asks only for the version
# whose symbols the program links (older), on which every page would fail.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "polkitd, dbus-user-session | dbus-x11, libcurl4, libwebkit2gtk-4.1-0 (>= 2.48.0), fonts-inter")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

# /usr/share/doc/orvanta-desktop: the copyright file (this project, and the
# Inter fonts the front end embeds, with their licence text) and the
# changelog, compressed as Debian wants it (gzip -9n: no name, no time).
set(_zelk_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${_zelk_changelog} _zelk_changelog_top LIMIT_COUNT 1)
set(_zelk_deb_version ${ZELK_APP_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
if(NOT _zelk_changelog_top MATCHES "^orvanta-desktop \\(${_zelk_deb_version}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry must be orvanta-desktop (${_zelk_deb_version}), "
                      "the application's version; it is: ${_zelk_changelog_top}")
endif()
if(ZELK_BUILD_UI)
  include(GNUInstallDirs)
  set(_zelk_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvanta-desktop)
  find_program(ZELK_GZIP gzip REQUIRED)
  set(_zelk_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
  add_custom_command(OUTPUT ${_zelk_changelog_gz}
    COMMAND ${ZELK_GZIP} -9n -c ${_zelk_changelog} > ${_zelk_changelog_gz}
    DEPENDS ${_zelk_changelog}
    COMMENT "Compressing the Debian changelog")
  add_custom_target(orvanta_deb_changelog ALL DEPENDS ${_zelk_changelog_gz})
  install(FILES ${_zelk_changelog_gz} DESTINATION ${_zelk_docdir} COMPONENT application)

  # The fonts' licence comes from the npm package the build takes them from,
  # which is there once the front end is built: the file is written at
  # install time.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright.head @ONLY)
  set(_zelk_font_licence ${PROJECT_SOURCE_DIR}/ui/web/node_modules/@fontsource/inter/LICENSE)
  set(_zelk_copyright ${PROJECT_BINARY_DIR}/packaging/copyright)
  install(CODE "
    set(HEAD \"${PROJECT_BINARY_DIR}/packaging/copyright.head\")
    set(LICENCE \"${_zelk_font_licence}\")
    set(OUT \"${_zelk_copyright}\")
    include(\"${PROJECT_SOURCE_DIR}/packaging/debian/write-copyright.cmake\")
  " COMPONENT application)
  install(FILES ${_zelk_copyright} DESTINATION ${_zelk_docdir} COMPONENT application)

  # What lintian cannot see in the programs (the file says why).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME orvanta-desktop COMPONENT application)
endif()

include(CPack)
