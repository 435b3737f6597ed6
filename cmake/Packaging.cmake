# Install layout and the Debian package built from it with CPack.
#
#   <prefix>/bin/velkscanor
#   <prefix>/lib/velkscanor/velkscanor-gtk.so    the desktop window, opened by the program when needed
#   <prefix>/share/velkscanor/datas/          star maps and layouts, found relative to the executable
#   <prefix>/share/applications/velkscanor.desktop
#   <prefix>/share/icons/hicolor/<size>/apps/velkscanor.png
#   <prefix>/share/doc/velkscanor/            copyright and changelog

include(GNUInstallDirs)

install(TARGETS velkscanor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A private module, not a library others link: lib/velkscanor whatever the platform's libdir, where
# the program looks for it relative to itself.
install(TARGETS velkscanor_gtk LIBRARY DESTINATION lib/velkscanor
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/datas/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velkscanor/datas)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velkscanor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon 32x32:32x32.png 128x128:128x128.png 256x256:icon.png)
  string(REPLACE ":" ";" icon ${icon})
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME velkscanor.png)
endforeach()

# Debian wants the changelog compressed, without a time stamp so that builds are reproducible.
find_program(VELK_GZIP gzip REQUIRED)
set(velk_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${velk_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "${VELK_GZIP} -9nc \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog ${velk_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(velk_changelog ALL DEPENDS ${velk_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${velk_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(VELK_MAINTAINER "Velkscanor maintainers <maintainers@velkscanor.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkscanor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velkscanor")
set(CPACK_PACKAGE_CONTACT "${VELK_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "intel watch and alarm for EVE Online players")
set(CPACK_PACKAGE_DESCRIPTION [[
Velkscanor tails the EVE Online chat logs while the game writes them, picks
out the intel that pilots post, places it on the star map of the player's
server, measures stargate jumps from the player's system and raises an alarm,
a desktop toast and an in-window alert when hostiles come close.
The user interface is in Chinese.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A companion tool, not a game: the games section would want the program in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the program links, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Browser mode opens its address with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
include(CPack)
