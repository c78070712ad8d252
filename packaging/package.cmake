# The Debian package (`make deb`, or cpack -G DEB in a build folder): the
# install rules of this folder with the prefix /usr, binaries stripped. Its
# Depends are found when cpack runs, by dpkg-shlibdeps over what the command and
# the module link (shlibdeps.cmake); LibreOffice is only suggested: the Calc
# extension that it installs in LibreOffice's folder waits there for Calc.
set(ZANBOK_PACKAGE_MAINTAINER "The ZANBOK project <maintainers@zanbok.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")

# The README with the pages it links to, so that its links work where it is
# installed too.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The licence as Debian's machine-readable copyright file
# (https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/), made
# from LICENSE: its holder line, and its text as the Expat licence's paragraph,
# each line indented by a space and a blank line written " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "^MIT License\n\nCopyright [(]c[)] ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(license_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_body)
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body "${license_body}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zanbok
Upstream-Contact: ${ZANBOK_PACKAGE_MAINTAINER}

Files: *
Copyright: ${license_holder}
License: Expat

License: Expat
 ${license_body}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zanbok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZANBOK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "worksheet functions of the ZANBOK add-in, on CSV sheets and in LibreOffice Calc")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ZANBOK is a worksheet-function add-in module of eighteen functions: AUTHOR,\n"
    "LIST, TRUNCATE, twelve unit conversions, MEDIAN, RADIX and CENTER.\n"
    "The zanbok command loads it (or any module that offers a function directory)\n"
    "and computes the formulas of CSV sheets with it; the LibreOffice Calc\n"
    "extension, installed for every user, offers the same functions in Calc.")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-calc, gnumeric-plugins-extra")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# What dpkg-shlibdeps reads, with the paths of this build.
set(ZANBOK_SHLIBDEPS_DIR ${CMAKE_CURRENT_BINARY_DIR}/shlibdeps)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack_config.cmake
     CONTENT "set(zanbok_binaries [[$<TARGET_FILE:zanbok>]] [[$<TARGET_FILE:ZANBOK>]]
    [[$<TARGET_FILE:zanbok_kernel>]] [[$<TARGET_FILE:zanbok_qpw>]] [[$<TARGET_FILE:zanbok_loader>]])
set(zanbok_library_dir [[$<TARGET_FILE_DIR:ZANBOK>]])
set(zanbok_shlibdeps_dir [[${ZANBOK_SHLIBDEPS_DIR}]])
include([[${CMAKE_CURRENT_SOURCE_DIR}/shlibdeps.cmake]])
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_config.cmake)

include(CPack)
