# Installing the application: the executable with its web-process extension, a
# desktop entry, the icon in the hicolor theme (rendered from the app's mark)
# and the AppStream metainfo; and the Debian package of them (CPack).
include(GNUInstallDirs)

# The identifier of the configuration names the entry, the icon and the metainfo, and is the
# window's class.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../config/app.json.in KAVLOR_APP_CONFIG)
string(JSON KAVLOR_APP_ID GET "${KAVLOR_APP_CONFIG}" identifier)
set(KAVLOR_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KAVLOR_MARK ${CMAKE_SOURCE_DIR}/web/public/Logo_plain.svg)
# The executable lives in a folder of its own with its extension (the layer
# loads it from beside the executable); the command on the PATH links to it.
set(KAVLOR_PRIVATE_DIR lib/kavlor-desktop)

# The icon at the hicolor theme's sizes, rendered from the mark.
find_program(KAVLOR_RSVG_CONVERT rsvg-convert REQUIRED)
set(KAVLOR_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(KAVLOR_HICOLOR ${CMAKE_CURRENT_BINARY_DIR}/hicolor)
set(KAVLOR_RENDERED_ICONS)
foreach(size IN LISTS KAVLOR_ICON_SIZES)
  set(icon ${KAVLOR_HICOLOR}/${size}x${size}/apps/${KAVLOR_APP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KAVLOR_HICOLOR}/${size}x${size}/apps
    COMMAND ${KAVLOR_RSVG_CONVERT} --width ${size} --height ${size} --output ${icon} ${KAVLOR_MARK}
    DEPENDS ${KAVLOR_MARK}
    VERBATIM)
  list(APPEND KAVLOR_RENDERED_ICONS ${icon})
endforeach()
add_custom_target(kavlor_icons ALL DEPENDS ${KAVLOR_RENDERED_ICONS})

# The project's public page: the metainfo's homepage, with the screenshots of docs/screenshots/ below
# it. By default the project of the update endpoint on its code-hosting service.
string(REGEX REPLACE "/releases/latest/download/latest\\.json$" "" KAVLOR_PROJECT_URL_DEFAULT
                     "${KAVLOR_UPDATE_ENDPOINT}")
set(KAVLOR_PROJECT_URL "${KAVLOR_PROJECT_URL_DEFAULT}" CACHE STRING
    "The project's public page (homepage; screenshots under <page>/raw/HEAD/docs/screenshots/)")
set(KAVLOR_PACKAGE_MAINTAINER "Kavlor Desktop maintainers <kavlor-desktop@users.noreply.invalid>" CACHE STRING
    "The package's maintainer, as name <e-mail>")

configure_file(${KAVLOR_PACKAGING_DIR}/${KAVLOR_APP_ID}.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${KAVLOR_APP_ID}.metainfo.xml @ONLY)
configure_file(${KAVLOR_PACKAGING_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
# The entry names the installed executable, so the install prefix decides it when installing;
# the one written here, for the build's prefix, is the one the tests validate.
set(KAVLOR_ENTRY_TEMPLATE ${KAVLOR_PACKAGING_DIR}/${KAVLOR_APP_ID}.desktop.in)
set(KAVLOR_ENTRY_OUT ${CMAKE_CURRENT_BINARY_DIR}/entry/${KAVLOR_APP_ID}.desktop)
set(KAVLOR_INSTALLED_EXECUTABLE ${CMAKE_INSTALL_FULL_BINDIR}/kavlor-desktop)
include(${KAVLOR_PACKAGING_DIR}/entry.cmake)

# The change log and the manual page, compressed as Debian keeps them.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/kavlor-desktop.1.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${KAVLOR_PACKAGING_DIR}/kavlor-desktop.1 > ${CMAKE_CURRENT_BINARY_DIR}/kavlor-desktop.1.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog ${KAVLOR_PACKAGING_DIR}/kavlor-desktop.1)
add_custom_target(kavlor_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
                                          ${CMAKE_CURRENT_BINARY_DIR}/kavlor-desktop.1.gz)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/bin)
file(CREATE_LINK ../${KAVLOR_PRIVATE_DIR}/kavlor-desktop ${CMAKE_CURRENT_BINARY_DIR}/bin/kavlor-desktop SYMBOLIC)

install(TARGETS kavlor-desktop RUNTIME DESTINATION ${KAVLOR_PRIVATE_DIR})
install(TARGETS webview_binary_extension LIBRARY DESTINATION ${KAVLOR_PRIVATE_DIR}/webview-extensions)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bin/kavlor-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(KAVLOR_APP_ID ${KAVLOR_APP_ID})
  set(KAVLOR_ENTRY_TEMPLATE ${KAVLOR_ENTRY_TEMPLATE})
  set(KAVLOR_ENTRY_OUT ${CMAKE_CURRENT_BINARY_DIR}/installed/${KAVLOR_APP_ID}.desktop)
  set(KAVLOR_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kavlor-desktop\")
  include(${KAVLOR_PACKAGING_DIR}/entry.cmake)
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/installed/${KAVLOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KAVLOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${KAVLOR_HICOLOR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${KAVLOR_MARK} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KAVLOR_APP_ID}.svg)
install(FILES ${KAVLOR_PACKAGING_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavlor-desktop)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kavlor-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(KAVLOR_BUILD_TESTS)
  add_test(NAME packaging.desktop_entry_is_valid COMMAND desktop-file-validate ${KAVLOR_ENTRY_OUT})
  add_test(NAME packaging.desktop_entry_quotes_an_install_path_that_needs_it
           COMMAND ${CMAKE_COMMAND} -DKAVLOR_ENTRY_TEMPLATE=${KAVLOR_ENTRY_TEMPLATE} -DKAVLOR_APP_ID=${KAVLOR_APP_ID}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/entry-test -P ${KAVLOR_PACKAGING_DIR}/entry_test.cmake)
  add_test(NAME packaging.metainfo_is_valid COMMAND appstreamcli validate --no-net --pedantic
                                                    ${CMAKE_CURRENT_BINARY_DIR}/${KAVLOR_APP_ID}.metainfo.xml)
  # The packaging icons of the configuration (the 32 by 32 one is the compiled-in window icon) are the
  # mark as the build renders it: scripts/icons makes them again when the mark changes.
  foreach(pair IN ITEMS "32x32.png;32" "128x128.png;128" "128x128@2x.png;256")
    list(GET pair 0 file)
    list(GET pair 1 size)
    add_test(NAME packaging.icon_${file}_is_the_mark
             COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_SOURCE_DIR}/desktop/icons/${file}
                     ${KAVLOR_HICOLOR}/${size}x${size}/apps/${KAVLOR_APP_ID}.png)
  endforeach()
endif()

# The Debian package: cpack -G DEB (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavlor-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KAVLOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kavlor Desktop Backup App")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Keeps a complete, decrypted local backup of a surgeon's case log (hospitals,\n"
       "payments, cases, photos, videos) from its hosted backend; lets the surgeon\n"
       "browse and correct cases, shows revenue, manages the account's devices and\n"
       "installs signed updates.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KAVLOR_PROJECT_URL}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
