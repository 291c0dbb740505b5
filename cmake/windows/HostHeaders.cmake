# SPDX-License-Identifier: GPL-3.0-or-later
# Header-only libraries of the host (Debian's CLI11, nlohmann-json, toml++) serve
# the Windows build too. Their headers come from a folder that holds them
# alone, never from /usr/include itself, whose C library headers would stand
# in front of MinGW's.
function(hv5_host_headers target folder)
    if(TARGET ${target})
        return()
    endif()
    set(headers ${CMAKE_BINARY_DIR}/host-headers)
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "No /usr/include/${folder}: bash scripts/deps.sh installs it")
    endif()
    if(NOT EXISTS ${headers}/${folder})
        file(MAKE_DIRECTORY ${headers})
        file(CREATE_LINK /usr/include/${folder} ${headers}/${folder} SYMBOLIC)
    endif()
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${headers})
endfunction()
