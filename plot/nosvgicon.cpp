// SPDX-License-Identifier: GPL-3.0-or-later
// A build without Qt Svg's renderer: no icon drawn from an SVG.
#include "plot/svgicon.h"

namespace Plot {

QIcon IconFromSvg(const QString&) {
    return {};
}

} // namespace Plot
