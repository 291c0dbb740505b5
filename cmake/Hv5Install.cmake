# SPDX-License-Identifier: GPL-3.0-or-later
# What a program folder installs besides its program (install(TARGETS ...)):
#
#   hv5_install_man(hv5panel)   the man page <folder>/hv5panel.1, gzipped
#   hv5_install_desktop(hv5panel pl.hv5.hv5panel)
#       the menu entry <id>.desktop, the AppStream metainfo <id>.metainfo.xml
#       and the icon <program>.svg of the folder; the icon's PNG sizes are
#       drawn from the SVG at build time (rsvg-convert), never kept in the tree.

function(hv5_install_man program)
    set(page ${CMAKE_CURRENT_SOURCE_DIR}/${program}.1)
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(
        OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND gzip -9 -n -c ${page} > ${packed}
        DEPENDS ${page}
        COMMENT "Man page ${program}.1"
        VERBATIM)
    add_custom_target(${program}_man ALL DEPENDS ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    set_property(GLOBAL APPEND PROPERTY HV5_MAN_PAGES ${page})
endfunction()

# Man pages <folder>/<program>.1 that no folder installed itself go in as
# they are, so that every program of the package has its page.
function(hv5_install_other_man_pages)
    get_property(installed GLOBAL PROPERTY HV5_MAN_PAGES)
    file(GLOB pages ${PROJECT_SOURCE_DIR}/*/*.1)
    foreach(page ${pages})
        if(NOT page IN_LIST installed)
            install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        endif()
    endforeach()
endfunction()

# The sizes of hicolor's fixed-size icon folders that menus and docks use.
set(HV5_ICON_SIZES 16 22 24 32 48 64 128 256)

function(hv5_install_desktop program id)
    find_program(RSVG_CONVERT rsvg-convert REQUIRED)
    set(svg ${CMAKE_CURRENT_SOURCE_DIR}/${program}.svg)
    set(pngs)
    foreach(size ${HV5_ICON_SIZES})
        set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${program}.png)
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
            DEPENDS ${svg}
            VERBATIM)
        list(APPEND pngs ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(${program}_icons ALL DEPENDS ${pngs})
    install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${id}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${id}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endfunction()
