# SPDX-License-Identifier: GPL-3.0-or-later
# hv5ctl.exe's network libraries, static for MinGW: OpenSSL, libmosquitto and
# cpp-httplib, as scripts/windows.sh netlibs builds them from Debian's
# sources, each in a folder of its own beside the Qt cache. HV5_WIN_NETLIBS
# names the three folders (OpenSSL's, libmosquitto's, cpp-httplib's); unset,
# windows.sh netlibs-path says where they are for this tree's recipes.
#
# Defines hv5win_mosquitto (with TLS) and hv5win_httplib (with OpenSSL), whose
# headers are system headers: no warning of theirs fails our build. Included
# once per folder; the folders below see its targets.
include_guard(DIRECTORY)
if(NOT HV5_WIN_NETLIBS)
    execute_process(
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows.sh netlibs-path
        OUTPUT_VARIABLE folders
        ERROR_VARIABLE why
        RESULT_VARIABLE failed
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
        message(FATAL_ERROR "Where are hv5ctl.exe's network libraries? ${why}")
    endif()
    string(REPLACE "\n" ";" HV5_WIN_NETLIBS "${folders}")
endif()
list(LENGTH HV5_WIN_NETLIBS count)
if(NOT count EQUAL 3)
    message(FATAL_ERROR "HV5_WIN_NETLIBS names ${count} folders, not 3: ${HV5_WIN_NETLIBS}")
endif()
list(GET HV5_WIN_NETLIBS 0 openssl)
list(GET HV5_WIN_NETLIBS 1 mosquitto)
list(GET HV5_WIN_NETLIBS 2 httplib)
foreach(folder ${openssl} ${mosquitto} ${httplib})
    if(NOT EXISTS ${folder}/.hv5-built)
        message(FATAL_ERROR "No network library for Windows built in ${folder}: "
                            "bash scripts/windows.sh netlibs builds them (a minute or two)")
    endif()
endforeach()
message(STATUS "hv5ctl.exe's network libraries: ${HV5_WIN_NETLIBS}")
# The folders this build links, for windows.sh to take the notices and
# versions of the very libraries the programs carry.
string(REPLACE ";" "\n" folders "${HV5_WIN_NETLIBS}")
file(WRITE ${CMAKE_BINARY_DIR}/hv5-netlibs.txt "${folders}\n")

# OpenSSL on Windows takes the system's sockets, its certificate store and
# its random numbers.
add_library(hv5win_openssl INTERFACE IMPORTED)
set_target_properties(
    hv5win_openssl
    PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${openssl}/include
               INTERFACE_LINK_LIBRARIES
               "${openssl}/lib/libssl.a;${openssl}/lib/libcrypto.a;ws2_32;crypt32;bcrypt;advapi32;user32")

add_library(hv5win_mosquitto INTERFACE IMPORTED)
set_target_properties(
    hv5win_mosquitto
    PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${mosquitto}/include
               INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
               INTERFACE_LINK_LIBRARIES "${mosquitto}/lib/libmosquitto_static.a;hv5win_openssl;ws2_32")

# The same TLS support as Debian's build of it on Linux.
add_library(hv5win_httplib INTERFACE IMPORTED)
set_target_properties(
    hv5win_httplib
    PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${httplib}/include
               INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
               INTERFACE_LINK_LIBRARIES "hv5win_openssl;ws2_32;crypt32")
