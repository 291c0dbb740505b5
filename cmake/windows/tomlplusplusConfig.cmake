# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's toml++ headers, used header-only (its shared library is the
# host's): TOML_HEADER_ONLY is the headers' own default.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
hv5_host_headers(tomlplusplus::tomlplusplus toml++)
