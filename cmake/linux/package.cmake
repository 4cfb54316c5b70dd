# The Debian package, built by CPack: the executable, a menu entry, the icon in the hicolor
# theme, AppStream metainfo, a manual page, and the copyright and changelog files that every
# Debian package carries. The texts come from resources/linux/, filled in from the settings
# below, so the version, the maker and the address are stated once.
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/cmake/icon.cmake)
find_program(GZIP gzip REQUIRED)

set(FENDRILO_MAKER "Fendrilo" CACHE STRING "The maker's name, as the package and its metainfo state it")
set(FENDRILO_CONTACT "${FENDRILO_MAKER} <support@${FENDRILO_WEB_DOMAIN}>"
    CACHE STRING "The package maintainer: name and mail address")
# The project states no licence: all rights are reserved.
set(FENDRILO_LICENSE "LicenseRef-proprietary")
set(FENDRILO_SUMMARY "Find duplicate and similar photos")
set(FENDRILO_CATEGORIES Graphics Photography)

# The AppStream id is the maker's domain reversed, then the product, in lower case as AppStream
# advises: fendrilo.example gives example.fendrilo.fendrilo. The menu entry is named after it.
string(REPLACE "." ";" _labels "${FENDRILO_WEB_DOMAIN}")
list(REVERSE _labels)
list(JOIN _labels "." _reversed)
set(FENDRILO_APP_ID "${_reversed}.${PROJECT_NAME}")

# Dates follow SOURCE_DATE_EPOCH when it is set, so a rebuild gives the same package.
string(TIMESTAMP FENDRILO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP FENDRILO_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP FENDRILO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# One description, three forms: the package's (wrapped lines, as written), the metainfo's
# <p> elements and the manual page's paragraphs (one line each).
set(_description_file ${CMAKE_SOURCE_DIR}/resources/linux/description.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_description_file})
file(READ ${_description_file} FENDRILO_DESCRIPTION)
string(STRIP "${FENDRILO_DESCRIPTION}" FENDRILO_DESCRIPTION)
# Paragraphs end at blank lines; \r marks their ends while the lines of each are joined.
string(REPLACE "\n\n" "\r" _paragraphs "${FENDRILO_DESCRIPTION}")
string(REPLACE "\n" " " _paragraphs "${_paragraphs}")
string(REPLACE "\r" "</p>\n    <p>" FENDRILO_METAINFO_DESCRIPTION "    <p>${_paragraphs}</p>")
string(REPLACE "\r" "\n.PP\n" FENDRILO_MAN_DESCRIPTION "${_paragraphs}")
# The summary as the package's synopsis and the manual page's NAME line: lower case first.
string(SUBSTRING "${FENDRILO_SUMMARY}" 0 1 _first)
string(SUBSTRING "${FENDRILO_SUMMARY}" 1 -1 _rest)
string(TOLOWER "${_first}" _first)
set(FENDRILO_SYNOPSIS "${_first}${_rest}")
list(JOIN FENDRILO_CATEGORIES ";" FENDRILO_DESKTOP_CATEGORIES)
list(TRANSFORM FENDRILO_CATEGORIES PREPEND "    <category>" OUTPUT_VARIABLE _categories)
list(TRANSFORM _categories APPEND "</category>")
list(JOIN _categories "\n" FENDRILO_METAINFO_CATEGORIES)

set(_pkg ${CMAKE_BINARY_DIR}/package)
set(_src ${CMAKE_SOURCE_DIR}/resources/linux)
configure_file(${_src}/fendrilo.desktop.in ${_pkg}/${FENDRILO_APP_ID}.desktop @ONLY)
configure_file(${_src}/fendrilo.metainfo.xml.in ${_pkg}/${FENDRILO_APP_ID}.metainfo.xml @ONLY)
configure_file(${_src}/copyright.in ${_pkg}/copyright @ONLY)
configure_file(${_src}/changelog.in ${_pkg}/changelog @ONLY)
configure_file(${_src}/fendrilo.1.in ${_pkg}/${PROJECT_NAME}.1 @ONLY)

# Debian wants the changelog and the manual page compressed, without name or time stamp.
set(_gz ${_pkg}/changelog.gz ${_pkg}/${PROJECT_NAME}.1.gz)
add_custom_command(
  OUTPUT ${_gz}
  COMMAND ${GZIP} -9nkf ${_pkg}/changelog ${_pkg}/${PROJECT_NAME}.1
  DEPENDS ${_pkg}/changelog ${_pkg}/${PROJECT_NAME}.1
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(fendrilo_package_files ALL DEPENDS ${FENDRILO_ICON_PNGS} ${_gz})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS fendrilo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/${FENDRILO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${FENDRILO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(_size _png IN ZIP_LISTS FENDRILO_ICON_SIZES FENDRILO_ICON_PNGS)
  install(FILES ${_png} DESTINATION ${_hicolor}/${_size}x${_size}/apps RENAME ${PROJECT_NAME}.png)
endforeach()
install(FILES ${FENDRILO_ICON_SVG} DESTINATION ${_hicolor}/scalable/apps RENAME ${PROJECT_NAME}.svg)
install(FILES ${_pkg}/${PROJECT_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/copyright ${_pkg}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "${FENDRILO_MAKER}")
set(CPACK_PACKAGE_CONTACT "${FENDRILO_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${FENDRILO_SYNOPSIS}")
set(CPACK_PACKAGE_DESCRIPTION "${FENDRILO_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # fendrilo_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${FENDRILO_WEB_URL}")
# The libraries it links decide the dependencies. A browser is only recommended: the page
# opens in any Chromium-family browser's app window, else through xdg-open in the default one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by the program itself, so dpkg-shlibdeps cannot see it (GIO comes with GLib's package).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium, xdg-utils")
include(CPack)
