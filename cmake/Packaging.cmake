# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package hv5_<version>_<arch>.deb: whatever the program folders
# install (every program, its man page, menu entries, icons, metainfo).
# Dependencies come from dpkg-shlibdeps on the programs. Built by
# scripts/package.sh.
hv5_install_other_man_pages()

# The maintainer goes into the control file and the changelog's entry; a
# distributor who builds the package names themselves here.
set(HV5_PACKAGE_MAINTAINER "HV5 desktop software team <hv5@hv5.pl>"
    CACHE STRING "Maintainer of the Debian package (Name <address>)")

# /usr/share/doc/hv5: the machine-readable copyright (kept in the tree), and
# the changelog that a native package carries as changelog.gz, made from its
# template at build time. gzip -n leaves out the name and time stamp, so the
# same tree always packs the same bytes.
set(hv5_debian ${PROJECT_SOURCE_DIR}/cmake/debian)
configure_file(${hv5_debian}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    COMMENT "Debian changelog.gz"
    VERBATIM)
add_custom_target(hv5_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${hv5_debian}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The operator's guide in Polish, with the pictures it shows beside it (the
# Windows zip carries the same files, scripts/windows.sh). The list is made
# again at each build, so that a picture added or removed counts at once.
file(GLOB hv5_guide_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/podrecznik-*.png)
install(FILES ${PROJECT_SOURCE_DIR}/docs/PODRECZNIK.md ${hv5_guide_pictures}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hv5)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "HV5 desktop software team")
set(CPACK_PACKAGE_CONTACT ${HV5_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop programs for the HV5 temperature controller")
# CPack puts the summary on the first line and indents these.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The HV5 is a Modbus RTU slave on a serial line. hv5panel reads and sets
its set temperature, display and heating and logs its temperature;
hv5tool sets its bus address and regulator parameters and restarts it;
hv5ctl does all of it from the command line, for scripts and test benches;
hv5plot shows temp.log as a chart; hv5sim simulates the controller on a
pseudo-terminal, for trying the programs without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Polish texts (context menus, standard buttons), which the windows load.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the system owns keep its modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What dpkg keeps when a site has edited it.
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles
     "/etc/hv5/example.conf\n/etc/hv5/example-program.conf\n")
# The maintainer scripts do for the watch's unit template what Debian's
# helpers do for a unit: postinst makes the user hv5 (sysusers.d) and
# restarts running watches on an upgrade, prerm stops them on removal,
# postrm's purge takes away their enablement links and state folders.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/debian/conffiles ${hv5_debian}/postinst ${hv5_debian}/prerm
    ${hv5_debian}/postrm)
include(CPack)
