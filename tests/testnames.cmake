# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a test name that ctest lists could change from one build to the
# next or cannot be given back to `ctest -R` and `--rerun-failed` as it is: a
# parameter's printed bytes ("GetParam() = 24-byte object <…>", which holds
# addresses), a space or other punctuation, or a bare case number ("/3"), which
# is what a parameterised suite without a name generator gets.
#
#   cmake -DCTEST=ctest -DBUILD_DIR=build/default -P tests/testnames.cmake
execute_process(COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" -N
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ctest -N failed (${result}):\n${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(bad "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *Test +#[0-9]+: (.*)$")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    math(EXPR count "${count} + 1")
    if(NOT name MATCHES "^[A-Za-z0-9_./]+$" OR name MATCHES "/[0-9]+$")
        string(APPEND bad "\n  ${name}")
    endif()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "ctest -N in ${BUILD_DIR} listed no test")
endif()
if(NOT bad STREQUAL "")
    message(FATAL_ERROR
            "test names that are not stable or cannot be matched (give the suite a name "
            "generator, and gtest_discover_tests NO_PRETTY_VALUES):${bad}")
endif()
message(STATUS "${count} test names, all stable")
