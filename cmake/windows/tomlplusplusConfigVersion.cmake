# SPDX-License-Identifier: GPL-3.0-or-later
# The host's version, whatever was asked: the headers are Debian's own.
set(PACKAGE_VERSION_COMPATIBLE TRUE)
set(PACKAGE_VERSION_EXACT FALSE)
