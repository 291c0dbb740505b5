// SPDX-License-Identifier: GPL-3.0-or-later
// The support library's anchor; the helpers live in the other files here.
