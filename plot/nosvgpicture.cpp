// SPDX-License-Identifier: GPL-3.0-or-later
// A build without Qt Svg: no SVG picture.
#include "plot/svgpicture.h"

namespace Plot {

bool CanWriteSvg() {
    return false;
}

bool WriteSvgPicture(QCustomPlot&, const QString&, QSize, const QString&, const QString&) {
    return false;
}

} // namespace Plot
