# The Debian package, built with CPack:
#
#     cmake --build build --target package      # build/palvrin_<version>-<release>_<arch>.deb
#
# Everything the install rules put in place, under /usr, plus what Debian wants of a package:
# the README with a copyright file and a Debian changelog in /usr/share/doc/palvrin, and a
# manual page. Dependencies are what dpkg-shlibdeps finds in the binaries, plus what is only
# loaded at run time: the window's faces and Qt's SVG support for its icon.
#
# From a tree configured with -DCMAKE_INSTALL_PREFIX=/usr the private library goes to
# /usr/lib/<triplet>/palvrin and CPack adds no maintainer scripts; with the default prefix it goes
# to /usr/lib/palvrin, and CPack adds ldconfig calls there, needless for a private folder but
# harmless.

set(PALVRIN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The latest changelog entry gives the package's version and its maintainer, so that the two
# cannot drift apart.
file(STRINGS ${PALVRIN_PACKAGING_DIR}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^palvrin \\(([^-)]+)-([^)]+)\\) ")
    message(FATAL_ERROR "packaging/changelog: unexpected first line: ${changelog_head}")
endif()
set(package_upstream_version ${CMAKE_MATCH_1})
set(package_release ${CMAKE_MATCH_2})
if(NOT package_upstream_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog is for ${package_upstream_version}, the project is "
                        "${PROJECT_VERSION}: add an entry for the new version")
endif()
foreach(line IN LISTS changelog_lines)
    if(line MATCHES "^ -- (.+ <[^>]+>)  ")
        set(package_maintainer ${CMAKE_MATCH_1})
        break()
    endif()
endforeach()
if(NOT package_maintainer)
    message(FATAL_ERROR "packaging/changelog: no maintainer line in the latest entry")
endif()

# Debian wants its changelog and manual pages compressed at the highest level, without a time
# stamp in the header.
find_program(PALVRIN_GZIP gzip REQUIRED)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})
set(packaging_compressed)
foreach(pair "changelog;changelog.Debian.gz" "palvrin.1;palvrin.1.gz")
    list(GET pair 0 source)
    list(GET pair 1 compressed)
    add_custom_command(OUTPUT ${packaging_out}/${compressed}
        COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${PALVRIN_GZIP}
                ${PALVRIN_PACKAGING_DIR}/${source} ${compressed}
        DEPENDS ${PALVRIN_PACKAGING_DIR}/${source}
        WORKING_DIRECTORY ${packaging_out}
        VERBATIM)
    list(APPEND packaging_compressed ${packaging_out}/${compressed})
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${packaging_compressed})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PALVRIN_PACKAGING_DIR}/copyright
              ${packaging_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's picture, where the README points.
install(FILES ${PROJECT_SOURCE_DIR}/docs/palvrin.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${packaging_out}/palvrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${package_maintainer})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exposure timer for UV exposure units")
set(CPACK_PACKAGE_DESCRIPTION
    "Palvrin times the ultraviolet lamp of a home-made exposure unit for printed
circuit boards. The lamp is switched by a relay on the DTR line of a serial
port: pick a duration of up to ten minutes, press Start, and the lamp is on
until the countdown reaches zero. The exposure can be paused and resumed.
Ports are mapped by name or in a configuration file, and a simulated
interface records every line change for trying the program without a unit.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${package_release})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${package_maintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, so shlibdeps cannot see them: the faces the layout was drawn in, and the SVG
# image plug-in that draws the window's icon.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
