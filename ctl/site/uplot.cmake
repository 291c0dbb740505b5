# SPDX-License-Identifier: GPL-3.0-or-later
# uPlot, the page's chart (npm package uplot, MIT), fetched at configure time
# from the npm registry into the build folder and checked against the
# registry's integrity hash: nothing of it is in the tree, and the page loads
# it from the watch, never from a CDN. HV5_UPLOT_TARBALL names a copy of the
# same tarball for a build without the network (it is checked all the same).
set(HV5_UPLOT_VERSION 1.6.32)
# dist.integrity of uplot@1.6.32 on registry.npmjs.org, as hex.
set(HV5_UPLOT_SHA512
    2883159c6ebccefbb95d751b0b82d010f9e1c0ec41b8bc96d401eda66e882935c89a46cb824332fa369b8cb8122cc6ac36e186cd09bf7a9ded3a4c93c6989023)
set(HV5_UPLOT_TARBALL "" CACHE FILEPATH "A local copy of uplot-${HV5_UPLOT_VERSION}.tgz (default: from the npm registry)")

set(uplot_dir ${CMAKE_CURRENT_BINARY_DIR}/uplot-${HV5_UPLOT_VERSION})
set(uplot_tgz ${CMAKE_CURRENT_BINARY_DIR}/uplot-${HV5_UPLOT_VERSION}.tgz)
if(NOT EXISTS ${uplot_dir}/package/dist/uPlot.iife.min.js)
    if(HV5_UPLOT_TARBALL)
        file(COPY_FILE ${HV5_UPLOT_TARBALL} ${uplot_tgz})
    else()
        message(STATUS "uPlot ${HV5_UPLOT_VERSION}: from registry.npmjs.org")
        file(DOWNLOAD https://registry.npmjs.org/uplot/-/uplot-${HV5_UPLOT_VERSION}.tgz ${uplot_tgz}
             STATUS fetched TLS_VERIFY ON)
        list(GET fetched 0 fetched_code)
        if(NOT fetched_code EQUAL 0)
            list(GET fetched 1 fetched_text)
            message(FATAL_ERROR "uPlot ${HV5_UPLOT_VERSION} could not be fetched from "
                                "registry.npmjs.org (${fetched_text}); give a copy of the "
                                "tarball with -DHV5_UPLOT_TARBALL=FILE")
        endif()
    endif()
    file(SHA512 ${uplot_tgz} got)
    if(NOT got STREQUAL HV5_UPLOT_SHA512)
        file(REMOVE ${uplot_tgz})
        message(FATAL_ERROR "uplot-${HV5_UPLOT_VERSION}.tgz has the SHA-512 ${got}, not the "
                            "registry's ${HV5_UPLOT_SHA512}: refused")
    endif()
    file(ARCHIVE_EXTRACT INPUT ${uplot_tgz} DESTINATION ${uplot_dir}
         PATTERNS package/LICENSE package/dist/uPlot.iife.min.js package/dist/uPlot.min.css)
endif()
set(HV5_UPLOT_JS ${uplot_dir}/package/dist/uPlot.iife.min.js)
set(HV5_UPLOT_CSS ${uplot_dir}/package/dist/uPlot.min.css)
set(HV5_UPLOT_LICENSE ${uplot_dir}/package/LICENSE)
