# SPDX-License-Identifier: GPL-3.0-or-later
# The icon a Windows program carries: hv5_windows_icon(hv5panel) draws the
# folder's hv5panel.svg at build time (rsvg-convert) at the sizes Explorer,
# the taskbar and the title bar pick from, packs them into one .ico
# (ImageMagick's convert) and links a resource file naming it IDI_ICON1 into
# the program. Qt's Windows platform takes IDI_ICON1 as the window class's
# icon, so every window of a program that sets none of its own shows it. The
# .ico and the .rc are made in the build folder, never kept in the tree.
# Elsewhere than on Windows it does nothing; without the two tools the
# program is built without an icon, and the configure output says so.

set(HV5_WINDOWS_ICON_SIZES 16 24 32 48 64 256)

function(hv5_windows_icon program)
    if(NOT WIN32)
        return()
    endif()
    find_program(RSVG_CONVERT rsvg-convert)
    find_program(IMAGEMAGICK_CONVERT convert)
    if(NOT RSVG_CONVERT OR NOT IMAGEMAGICK_CONVERT)
        message(STATUS "${program}.exe is built without an icon: no rsvg-convert (librsvg2-bin) "
                       "or ImageMagick's convert (imagemagick)")
        return()
    endif()
    enable_language(RC)
    set(svg ${CMAKE_CURRENT_SOURCE_DIR}/${program}.svg)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/winicon)
    set(ico ${dir}/${program}.ico)
    set(pngs)
    foreach(size ${HV5_WINDOWS_ICON_SIZES})
        list(APPEND pngs ${dir}/${program}-${size}.png)
    endforeach()
    set(drawing)
    foreach(size ${HV5_WINDOWS_ICON_SIZES})
        list(APPEND drawing COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o
             ${dir}/${program}-${size}.png ${svg})
    endforeach()
    add_custom_command(
        OUTPUT ${ico}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        ${drawing}
        COMMAND ${IMAGEMAGICK_CONVERT} ${pngs} ${ico}
        DEPENDS ${svg}
        COMMENT "Windows icon ${program}.ico"
        VERBATIM)
    set(rc ${dir}/${program}.rc)
    file(CONFIGURE OUTPUT ${rc} CONTENT "IDI_ICON1 ICON \"@ico@\"\n" @ONLY)
    # windres reads the .ico while it compiles the .rc: it must be drawn first.
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
    target_sources(${program} PRIVATE ${rc})
endfunction()
