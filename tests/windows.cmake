# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows test build (MinGW, run under Wine): the link's tests that need
# no pseudo-terminal and no libmodbus, on the in-memory comm double, and the
# Windows layer's and temp.log's Windows-1250 texts and its one writer.
set(HV5_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
if(NOT EXISTS ${HV5_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${HV5_GOOGLETEST_SOURCE}: apt-get install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
# GoogleTest is not ours to keep free of warnings.
add_subdirectory(${HV5_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -w)
    if(NOT TARGET GTest::${target})
        add_library(GTest::${target} ALIAS ${target})
    endif()
endforeach()
include(GoogleTest)

add_library(hv5testsupport STATIC support/faultcomm.cpp support/support.cpp)
target_link_libraries(hv5testsupport PUBLIC hv5link GTest::gtest)

file(GLOB windows_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/link/test_modbus*.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/link/test_commport.cpp ${CMAKE_CURRENT_SOURCE_DIR}/link/test_fast_wait.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/link/test_delay.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/link/test_commtimeouts.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/link/test_filestamp.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/templog/test_loglock.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/win32/test_*.cpp)
foreach(source ${windows_tests})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(dir ${source} DIRECTORY)
    get_filename_component(dir ${dir} NAME)
    add_executable(${dir}_${name} ${source})
    target_link_libraries(${dir}_${name} PRIVATE hv5link hv5templog hv5audit hv5testsupport GTest::gtest
                                                 GTest::gtest_main GTest::gmock)
    # Discovery and the runs go through CMAKE_CROSSCOMPILING_EMULATOR
    # (scripts/wine.sh), which runs every Wine process in one locale,
    # Polish: the Windows layer's tests run as a Polish user.
    gtest_discover_tests(${dir}_${name} TEST_PREFIX "${dir}." DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         DISCOVERY_TIMEOUT 120)
endforeach()

# hv5ctl's params file: the number texts of MinGW's C++ library must read back
# to the same singles. Temperature programs: the file's reader on toml++ used
# header-only, and the run, must give what they give on Linux.
if(TARGET hv5ctllib)
    foreach(name test_paramfile test_programfile test_programrun)
        add_executable(ctl_${name} ctl/${name}.cpp)
        target_link_libraries(ctl_${name} PRIVATE hv5ctllib GTest::gtest GTest::gtest_main)
        gtest_discover_tests(ctl_${name} TEST_PREFIX "ctl." DISCOVERY_MODE PRE_TEST
                             NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120)
    endforeach()
endif()

# The link end to end on Wine's COM1 mapped to hv5sim: not a ctest test, since
# it needs the simulator and the mapping that scripts/wine-tests.sh sets up.
add_executable(win32_wine_link win32/wine/wine_link.cpp)
target_link_libraries(win32_wine_link PRIVATE hv5link GTest::gtest GTest::gtest_main)
