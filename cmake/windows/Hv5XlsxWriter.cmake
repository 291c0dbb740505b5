# SPDX-License-Identifier: GPL-3.0-or-later
# hv5plot.exe's libxlsxwriter, static for MinGW, as scripts/windows.sh
# xlsxwriter builds it from Debian's source in a folder of its own beside the
# Qt cache. HV5_WIN_XLSXWRITER names that folder; unset, windows.sh
# xlsxwriter-path says where it is for this tree's recipe.
#
# Defines hv5win_xlsxwriter, whose headers are system headers, and which
# takes zlib from QtCore's bundled one (the library was compiled against it).
if(NOT HV5_WIN_XLSXWRITER)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows.sh xlsxwriter-path
                    OUTPUT_VARIABLE HV5_WIN_XLSXWRITER OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT EXISTS ${HV5_WIN_XLSXWRITER}/.hv5-built)
    message(FATAL_ERROR "No libxlsxwriter for Windows built in ${HV5_WIN_XLSXWRITER}: "
                        "bash scripts/windows.sh xlsxwriter builds it (seconds)")
endif()
if(NOT TARGET Qt6::BundledZLIB)
    message(FATAL_ERROR "libxlsxwriter for Windows takes Qt's bundled zlib, which this Qt lacks")
endif()
message(STATUS "hv5plot.exe's libxlsxwriter: ${HV5_WIN_XLSXWRITER}")
# The folder this build links, for windows.sh to take the notice and version
# of the very library hv5plot.exe carries.
file(WRITE ${CMAKE_BINARY_DIR}/hv5-xlsxwriter.txt "${HV5_WIN_XLSXWRITER}\n")

add_library(hv5win_xlsxwriter INTERFACE IMPORTED)
set_target_properties(
    hv5win_xlsxwriter
    PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${HV5_WIN_XLSXWRITER}/include
               INTERFACE_LINK_LIBRARIES "${HV5_WIN_XLSXWRITER}/lib/libxlsxwriter.a;Qt6::BundledZLIB")
